#pragma once
// The way back: the policy every program shares when it brings the bias set
// point back to where a run found it (the sweep's restore, calibrate's, and
// the device's), and the ramp run that follows it. Pure over the ramp's own
// types, so a program with a session, a fake link or a device thread uses it.
//
// The policy is one:
// - a run of the ramp the kit stops following after it took steps in that run
//   is followed by another from where the kit reports, at most
//   NOT_TAKEN_RETRIES more; a kit that takes no step in a run is not driven
//   further;
// - the ceiling (--max-bias): the way back never rises above it; it stops at
//   the ceiling (and the program says so). From above the ceiling the set
//   point only goes down: a start above it is no rise.
// A ramp the user asked for (set vbias --max-rate, off) follows the same
// rules with no retries: a kit that stops following it ends it there.

#include "biasramp.h"
#include "rampdriver.h"

#include <optional>

struct WayBackPolicy {
    static constexpr int NOT_TAKEN_RETRIES = 4;

    int notTakenRetries = NOT_TAKEN_RETRIES;
    std::optional<double> ceiling; // V; empty: none

    // The way back to where a run began, under an optional --max-bias.
    static WayBackPolicy restore(std::optional<double> ceiling) { return {NOT_TAKEN_RETRIES, ceiling}; }
    // A ramp the user asked for: one run, no ceiling of its own.
    static WayBackPolicy asked() { return {0, std::nullopt}; }
};

// Where the way back goes from `from` (the set point the kit holds): to
// `original`, but never above the ceiling.
double wayBackTarget(double original, double from, const WayBackPolicy &policy);

struct WayBackRun {
    RampRun run;          // the last run of the ramp: how the way back ended
    double original = 0;  // where the run began (or the target asked for)
    double target = 0;    // where the way back went: original, or the ceiling
    int runs = 0;         // runs of the ramp, the retries included
    WayBackPolicy policy; // the one it followed
    // The kit reports the target, and it is not the original: the ceiling stopped it.
    bool ceilingReached() const { return run.end == RampRun::End::Reached && target != original; }
};

// Moves the ramp from its position back to wayBackTarget(original, …) at the
// ramp's rate, by the policy. The ramp's position must be the set point the
// kit holds (or confirmed last).
WayBackRun runWayBack(BiasRamp &ramp, const RampHooks &hooks, double original, const WayBackPolicy &policy);
