#pragma once
// One run of the bias ramp to its target, for a program that steps it on its
// own thread (evalkit's commands and sweep; the device's thread steps the same
// BiasRamp through its own loop, one step per wake). It sends one step at a
// time, at most one per ramp tick, confirms each by reading the kit's status
// back before the next, and stops between steps when asked. The way back at
// a run's end (retries, the ceiling) is runWayBack in wayback.h, over this. A retarget continues from the
// last set point the kit confirmed. Time is the ramp's steady clock, read
// through the hooks, so a program's own clock (or a test's) drives it.

#include "biasramp.h"
#include "kit.h"

#include <chrono>
#include <functional>
#include <optional>

// Sends one bias set point and confirms it by read-back.
using RampSender = std::function<RampStepResult(double volts)>;

// The sender for a program that owns a kit: the VBias set point, then the
// quick status until the kit reports it (KitCommand's read-back rule) or
// bound passes.
RampSender kitRampSender(Kit &kit, std::chrono::milliseconds bound);

struct RampRun {
    enum class End { Reached, Stopped, NotTaken, LinkFailed, Aborted, Refused, NoStart };
    End end = End::NoStart;
    std::optional<double> lastSent; // the last set point that went out, or may have
    RampStepResult lastStep;        // the step the run ended on (NotTaken, LinkFailed, Aborted, Refused)
};

struct RampHooks {
    RampSender send;
    std::function<BiasRamp::TimePoint()> now = BiasRamp::Clock::now;
    // Bounded, cut short by the program's stop request.
    std::function<void(BiasRamp::Clock::duration)> waitFor;
    std::function<bool()> stopRequested; // looked at before every step
    std::function<void(double setPoint, const RampStepResult &)> confirmed; // after each confirmed step; optional
};

// Moves the ramp to its target: Reached, or where and why it stopped. The
// ramp's position is the last set point the kit confirmed (or reports).
RampRun runRamp(BiasRamp &ramp, const RampHooks &hooks);
