#pragma once
// What `evalkit sweep vbias` (or `sweep overvoltage`) was asked to do, with its defaults.

#include "link/compensation.h"
#include "link/kitlimits.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace sweep {

struct SweepOptions {
    double from = 0.0, to = 0.0, step = 0.0; // volts: bias set points, or overvoltages with compensation
    // `sweep overvoltage`: the points are overvoltages; each point's bias is
    // Vbd(T) + Vov at the temperature measured when it starts (pointbias.h).
    // Its overvoltage member is not used.
    std::optional<CompensationParams> compensation;
    double settleTolerance = 0.01;           // V, --settle-tol
    double hold = 1.0;                       // s, --hold
    double maxRate = KitLimits::RAMP_RATE_DEFAULT; // V/s, --max-rate, within KitLimits::RAMP_RATE
    bool requireTempOk = false;              // --require-tempok
    // A point that has not settled this long after its set point went out
    // ends the sweep (exit 3); never less than twice the hold (see
    // settleTimeoutFor).
    double settleTimeout = 60.0; // s, --settle-timeout
    // The user's command is ended (its whole process group) when it runs
    // longer, and counts as failing. Empty: no limit.
    std::optional<double> commandTimeout; // s, --command-timeout
    // A failing command is recorded in its row and the sweep goes on.
    bool keepGoing = false; // --keep-going
    // How long the kit may take to report a set point that went out.
    double confirmTimeout = KitLimits::CONFIRM_BOUND_SECONDS; // s, --confirm-timeout (at most KitLimits::MAX_SECONDS)
    // Status exchanges while a point settles start at most this often.
    double pollInterval = 0.1; // s
    // The command after "--", run once per settled point; empty: none.
    std::vector<std::string> command;
};

// The settle time-out in force: the one asked for, or twice the hold when that
// is longer, so that a point can always settle.
inline double settleTimeoutFor(const SweepOptions &options)
{
    return options.settleTimeout > 2 * options.hold ? options.settleTimeout : 2 * options.hold;
}

// Empty when the options make a sweep; otherwise one line saying which
// value is wrong and what is accepted.
std::optional<QString> sweepOptionsError(const SweepOptions &options);

} // namespace sweep
