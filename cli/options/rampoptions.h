#pragma once
// The options of every command that moves the bias set point through the one
// ramp or confirms what it sends: --max-rate and --confirm-timeout, each with
// one rule and one help text made from the ranges in link/ (a confirm
// time-out of 0 reads the status back once, without waiting).

#include "link/kitlimits.h"
#include "numberarguments.h"

#include <chrono>
#include <optional>
#include <string>

namespace CLI {
class App;
class Option;
} // namespace CLI

struct RampOptions {
    double rate = KitLimits::RAMP_RATE_DEFAULT;   // V/s, --max-rate
    double confirmSeconds = KitLimits::CONFIRM_BOUND_SECONDS; // s, --confirm-timeout
};

// A --confirm-timeout in seconds as the bound of a confirmation.
std::chrono::milliseconds confirmBound(double seconds);

// --max-rate and --confirm-timeout. rateHelp says what the rate bounds ("the
// set point never moves faster"), confirmHelp what the time-out waits for
// ("how long the kit may take to report each step; then exit 5"); the
// defaults and ranges are added to them.
void addRampOptions(CLI::App &sub, RampOptions &options, const std::string &rateHelp, const std::string &confirmHelp);

// --max-rate alone, empty unless given (set vbias ramps only when asked).
CLI::Option *addMaxRateOption(CLI::App &sub, std::optional<double> &rate, const std::string &help);

// --confirm-timeout alone (the commands that send one command).
CLI::Option *addConfirmTimeoutOption(CLI::App &sub, double &seconds, const std::string &help);
