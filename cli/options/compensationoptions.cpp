/*
 * Defines the compensation model's options and answers which of them were given.
 * addCompensationOptions ties each one to a field of the params and a range checked during
 * parsing, and hands back the option pointers. The other two functions read the counts on those
 * pointers, so they make sense only after parsing and while the parser lives.
 */
#include "compensationoptions.h"

#include "numberarguments.h"
#include "options.h"

CompensationOptions addCompensationOptions(CLI::App &sub, CompensationParams &p, OvervoltageOption overvoltage)
{
    using namespace CompensationLimits;
    const auto option = [&sub](const char *name, double &target, NumberRange range, const char *help,
                               const char *unit) {
        // The range is captured by value because the reader runs during parsing, after this
        // function has returned. The target is held by reference, so the params must still exist
        // then.
        return addNumber(sub, name, target, [range](const std::string &t) { return numberInRange(t, range); }, help)
            ->type_name(unit);
    };
    // k1 and k2 are given in mV/K and mV/K² and kept in V/K and V/K².
    const auto milliOption = [&sub](const char *name, double &target, NumberRange range, const char *help,
                                    const char *unit) {
        const auto read = [range](const std::string &t) -> std::variant<double, std::string> {
            // The range is checked in the typed unit before the conversion, so an error message
            // speaks in mV: 54 is compared with the mV/K limits and then stored as 0.054 V/K.
            auto value = numberInRange(t, range);
            if (const double *milli = std::get_if<double>(&value))
                return iv::fromMilli(*milli);
            return value;
        };
        return addNumber(sub, name, target, read, help)->type_name(unit);
    };
    CompensationOptions options;
    // Left out, the pointer stays null and the option is unknown to the subcommand, which is why
    // givenCompensationOption tests for null.
    if (overvoltage == OvervoltageOption::Included)
        options.overvoltage = option("--overvoltage", p.overvoltage, {"--overvoltage", OVERVOLTAGE, "V"},
                                     "Vov, the overvoltage to hold", "V");
    options.vbd = option("--vbd", p.breakdownRef, {"--vbd", BREAKDOWN_REF, "V"}, "Vbd, the breakdown voltage at --at",
                         "V");
    options.at = option("--at", p.referenceTemp, {"--at", REFERENCE_TEMP, "°C"},
                        "T0, the temperature --vbd was measured at", "CELSIUS");
    options.coefficient = milliOption("--coefficient", p.k1VPerK, {"--coefficient", COEFFICIENT, "mV/K"},
                                 "k1, how much Vbd rises per kelvin", "mV/K");
    options.quadratic = milliOption("--quadratic", p.k2VPerK2, {"--quadratic", COEFFICIENT2, "mV/K²"},
                               "k2 (default 0)", "mV/K2");
    options.maxBias = option("--max-bias", p.maxBias, {"--max-bias", MAX_BIAS, "V"},
                             "the set point never goes above this (default 50 V); a target above is clamped", "V");
    return options;
}

std::optional<std::string> missingCompensationOptions(const CompensationOptions &options, const std::string &what)
{
    std::string missing;
    // --quadratic and --max-bias have defaults and are not demanded. With only --vbd given, the
    // list reads "--at, --coefficient".
    for (const CLI::Option *option : {options.vbd, options.at, options.coefficient})
        if (option->count() == 0)
            missing += (missing.empty() ? "" : ", ") + option->get_name();
    if (missing.empty())
        return std::nullopt;
    return what + " needs the breakdown voltage's model: " + missing + " missing";
}

const CLI::Option *givenCompensationOption(const CompensationOptions &options)
{
    // The first in this fixed order is returned, not the first typed on the command line.
    for (const CLI::Option *option :
         {options.overvoltage, options.vbd, options.at, options.coefficient, options.quadratic, options.maxBias})
        if (option && option->count() > 0)
            return option;
    return nullptr;
}
