/*
 * Registers a sweep's point options on a subcommand, each number with a check that is given the
 * option's name and whether zero is accepted.
 */
#include "pointoptions.h"

#include "options/numberarguments.h"
#include "options/options.h"

void addPointOptions(CLI::App &sub, sweep::SweepOptions &options, const PointOptionHelp &help)
{
    addNumber(
        sub, "--settle-tol", options.settleTolerance,
        [](const std::string &t) { return positiveNumber(t, "--settle-tol", "volts", Zero::Refused); },
        help.settleTolerance)
        ->type_name("V");
    // Zero is allowed here: SettleDetector then settles on the first sample inside, since 0 >= 0.
    addNumber(
        sub, "--hold", options.hold, [](const std::string &t) { return secondsNumber(t, "--hold", Zero::Allowed); },
        help.hold)
        ->type_name("S");
    // CLI11 stores the flag when it parses, so options must outlive the parsing.
    if (!help.requireTempOk.empty())
        sub.add_flag("--require-tempok", options.requireTempOk, help.requireTempOk);
    addNumber(
        sub, "--settle-timeout", options.settleTimeout,
        [](const std::string &t) { return secondsNumber(t, "--settle-timeout", Zero::Refused); }, help.settleTimeout)
        ->type_name("S");
    addNumber(
        sub, "--command-timeout", options.commandTimeout,
        [](const std::string &t) { return secondsNumber(t, "--command-timeout", Zero::Refused); },
        help.commandTimeout)
        ->type_name("S");
}
