/*
 * Builds the rate and confirm time-out options so that value checks and help texts draw on the
 * same constants. addRampOptions registers the rate itself and leaves the time-out to
 * addConfirmTimeoutOption; addMaxRateOption fills an optional and so names no default. The values
 * arrive through references when sub parses, so the caller's variables must live until then.
 */
#include "rampoptions.h"

#include "link/numbers.h"
#include "options.h"
#include "output/words.h"

namespace {

std::string text(double value) { return numberText(value).toStdString(); }

// "0.01 to 10.0 V/s", as the range's refusal words it.
std::string rateRange()
{
    return text(KitLimits::RAMP_RATE.min) + " to " + text(KitLimits::RAMP_RATE.max) + " " + RAMP_RATE_RANGE.unit;
}

NumberReader rateReader()
{
    return [](const std::string &t) { return numberInRange(t, RAMP_RATE_RANGE); };
}

// "how long ... (default 2 s; 0: one read-back); then exit 5": the
// parenthesis goes before the first "; " of the help, or at its end.
std::string withConfirmDefault(const std::string &help)
{
    // With no "; " the note is appended; otherwise "wait; then exit 5" is cut at index 4 and
    // becomes "wait (default ...); then exit 5".
    const std::string note =
        " (default " + secondsWords(KitLimits::CONFIRM_BOUND) + "; 0: read back once, without waiting)";
    const auto cut = help.find("; ");
    return cut == std::string::npos ? help + note : help.substr(0, cut) + note + help.substr(cut);
}

} // namespace

std::chrono::milliseconds confirmBound(double seconds)
{
    // Rounds to the nearest millisecond instead of truncating: 0.0006 s gives 1 ms, while 0.0004 s
    // gives 0, the single read-back.
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

CLI::Option *addConfirmTimeoutOption(CLI::App &sub, double &seconds, const std::string &help)
{
    return addNumber(
               sub, "--confirm-timeout", seconds,
               [](const std::string &t) { return secondsNumber(t, "--confirm-timeout", Zero::Allowed); },
               withConfirmDefault(help))
        ->type_name("S");
}

CLI::Option *addMaxRateOption(CLI::App &sub, std::optional<double> &rate, const std::string &help)
{
    return addNumber(sub, "--max-rate", rate, rateReader(), help + " (" + rateRange() + ")")->type_name("V/s");
}

void addRampOptions(CLI::App &sub, RampOptions &options, const std::string &rateHelp, const std::string &confirmHelp)
{
    addNumber(sub, "--max-rate", options.rate, rateReader(),
              rateHelp + " (default " + text(KitLimits::RAMP_RATE_DEFAULT) + " " + RAMP_RATE_RANGE.unit + "; "
                  + rateRange() + ")")
        ->type_name("V/s");
    addConfirmTimeoutOption(sub, options.confirmSeconds, confirmHelp);
}
