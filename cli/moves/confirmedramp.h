#pragma once
// A bias set point moved by evalkit through the one confirmed ramp in link/:
// each step goes out no faster than the rate allows and is read back before
// the next; a Ctrl-C (or SIGTERM, SIGHUP) stops it once the step in hand is
// read back, a second one at once. Used by `off`, `set vbias --max-rate` and
// `calibrate`; how a ramp ended is said by sayRampEnding (rampending.h).

#include "link/kitlimits.h"
#include "link/kit.h"
#include "output/progress.h"
#include "link/rampdriver.h"
#include "link/wayback.h"
#include "run/runcontext.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

struct BiasRampRequest {
    double from = 0.0;   // the set point the kit reports now
    double target = 0.0;
    double rate = KitLimits::RAMP_RATE_DEFAULT; // V/s
    std::chrono::milliseconds confirmBound{};
    // Said after an ending that leaves the ramp short of its target:
    // ", the bias supply as it was".
    std::string leftAlone;
    // A ramp asked for runs once; a way back follows the restore policy
    // (retries, the --max-bias ceiling): link/wayback.h.
    WayBackPolicy policy = WayBackPolicy::asked();
};

// What a ramp makes of the first signal: it stops once the step in hand is
// read back, or it goes on at its pace (a way back that must get there). A
// second signal cuts it short either way, by the port's stop flag, which is
// the caller's to set.
enum class FirstSignal { Stops, GoesOn };

struct SessionRamp {
    WayBackRun way; // the target reached or not, under the request's policy
    RampRun run;    // way.run: how the last run of the ramp ended
    std::optional<double> position; // where the ramp holds at its end (BiasRamp::position)
    double confirmed = 0.0;         // the set point the kit confirmed last; the start before any
};

// The ramp alone, from request.from to request.target (under the request's
// policy: a way back stops at its ceiling), with the progress line
// saying where the set point is; nothing is said of how it ended.
SessionRamp runSessionRamp(Kit &session, const BiasRampRequest &request, FirstSignal firstSignal,
                           Progress &progress);

// The bias set point the kit reports, which a ramp starts from; otherwise
// the exit code after one line on stderr (nothing was sent). With celsius,
// the temperature the same reading gave goes there.
std::variant<double, int> kitBiasSetPoint(Kit &session, const RunContext &context,
                                          std::optional<double> *celsius = nullptr);

// The safe state, as `evalkit off` makes it: the kit's own way there when it
// has one (a device's Off, waited for until the device reports it; 7 when
// it is not reached, with the device's reason), otherwise the bias set point
// ramped from `from` to 0 V at `rate`, then the bias supply switched off,
// both confirmed.
// Exit 0 with a line on stderr (unless quiet) saying so; otherwise as
// rampBiasSetPoint, or the switch's exit code.
int goToSafeState(Kit &session, const RunContext &context, double from, double rate,
                  double confirmSeconds, Progress &progress);

// Runs the ramp; exit 0 once the kit reports the target, otherwise the exit
// code after one line on stderr saying where the set point was left and why
// (5: a step the kit did not take, 4: the port failed, 1: a read-back that
// could not be used, 130: interrupted).
int rampBiasSetPoint(Kit &session, const RunContext &context, const BiasRampRequest &request,
                     Progress &progress);
