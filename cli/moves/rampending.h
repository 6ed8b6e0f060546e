#pragma once
// How a ramp of the bias set point ended, as every evalkit program says it:
// one exit code and one sentence, naming the set points left behind and what
// they were before the run. Used by `off` and `set vbias --max-rate` (a ramp
// the user asked for), by the sweep's restore and calibrate's (the way back,
// runWayBack's policy in link/wayback.h). It takes the ramp's own result and
// plain values, nothing of a session, so any program that runs the ramp
// (the device's thread too) can say its ending this way.

#include "link/wayback.h"

#include <chrono>
#include <optional>
#include <string>

// The TEC set point, where a run moved it (calibrate).
struct TecLeft {
    double before = 0.0;        // °C, found at the start
    std::optional<double> left; // °C, the one the kit holds now, when known
    bool restored = false;      // confirmed back at `before`
    std::string problem;        // why it is not, when it was tried and failed
};

struct RampEnding {
    // A ramp the user asked for (set, off), or the way back at a run's end.
    enum class Purpose { Asked, Restore };
    Purpose purpose = Purpose::Restore;
    // The way back never began: the link was lost before it, or a second
    // signal came (way.run.end says which: LinkFailed or Aborted).
    bool started = true;
    WayBackRun way;                 // the ramp's result (way.original: where it went back to, or was asked to go)
    double before = 0.0;            // V: the bias set point before the run, as said ("it was", "before the sweep")
    std::optional<double> position; // where the ramp holds at its end (BiasRamp::position)
    // The last set point that went out, or may have, during the whole run.
    std::optional<double> lastSent;
    std::optional<TecLeft> tec;
    std::string run = "the sweep"; // what "before …" names: "the sweep", "the calibration"
    // An asked ramp's words: the link's name, what it is ("port", or
    // "device" with --device) and what to check once it failed, the
    // confirmation bound, and what is said after an ending short of the
    // target (", the bias supply as it was").
    std::string port;
    std::string linkKind = "port";
    std::string linkAdvice = "check the kit's USB cable";
    std::chrono::milliseconds confirmBound{};
    std::string leftAlone;
    bool portFailed = false; // a LinkFailed ending: the port itself failed
};

struct EndingSaid {
    int code = 0;         // exitcode:: 0 once the kit reports the target (or the ceiling)
    std::string sentence; // without "evalkit: "; empty for an asked ramp that got there
};

EndingSaid sayRampEnding(const RampEnding &ending);
