#pragma once
// The kit moves of `evalkit calibrate` between its scans: the TEC set point
// sent and confirmed, the wait for TempOK, the soak, and the bias set point
// moved through the one ramp. Each returns an exit code (the program's) and,
// unless it is 0, a sentence saying what happened.
//
// The port's stop flag is the second signal's (abortRequested) for the whole
// run: the first signal ends a wait or a ramp toward a scan, but the ways
// back (FirstSignal::GoesOn) still go out, confirmed, and only a second
// signal cuts them short.

#include "moves/confirmedramp.h"
#include "moves/rampending.h"
#include "link/kit.h"
#include "output/progress.h"

#include <chrono>
#include <optional>
#include <variant>
#include <string>

namespace calibrate {

struct KitStep {
    int code = 0;
    std::string message; // empty when code is 0
};

// What the run found at its start and puts back at its end.
struct KitStart {
    double biasSetPoint = 0.0;
    double temperatureSetPoint = 0.0;
};

// One status read: the set points to restore, or why the run cannot start
// (the bias supply off, a set point that is no number, no status).
std::variant<KitStart, KitStep> readStart(Kit &session);

// TEC set point sent and read back until the kit reports it.
KitStep setTemperature(Kit &session, double celsius, std::chrono::milliseconds confirmBound);

// Polls the status until TempOK "Yes"; code 3 after timeoutSeconds, 130 on
// the first signal. what names the temperature in the messages ("10.0 °C").
KitStep waitTempOk(Kit &session, double timeoutSeconds, Progress &progress, const std::string &what);

// Waits out the soak, showing what is left; 130 on the first signal.
KitStep soak(double seconds, Progress &progress, const std::string &what);

// Ramps the bias set point from `from` (the one the kit reports) to `to`
// through the confirmed ramp (runSessionRamp). *where: the set point the kit
// confirmed last, so that the next move starts from there.
KitStep moveBias(Kit &session, double from, double to, double rate, std::chrono::milliseconds confirmBound,
                 FirstSignal firstSignal, Progress &progress, double *where);

// The way back to the run's start: the bias set point ramped from `from` to
// `original` by the one way back's policy (retries, and the --max-bias
// ceiling it never rises above), going on through a first signal. The
// ending for sayRampEnding; the caller names the TEC set point.
RampEnding restoreBias(Kit &session, double from, double original, double rate,
                       std::chrono::milliseconds confirmBound, std::optional<double> ceiling, Progress &progress);

} // namespace calibrate
