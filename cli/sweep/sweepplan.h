#pragma once
// Where the bias set point goes during a sweep, as pure functions over
// volts: the sweep's points and how long the ramps between them take.

#include "link/kitlimits.h"

#include <QString>
#include <optional>
#include <vector>

namespace sweep {

inline constexpr double MIN_VBIAS = KitLimits::VBIAS.min;
inline constexpr double MAX_VBIAS = KitLimits::VBIAS.max;
// A sweep of more points than this is almost certainly a mistyped STEP.
inline constexpr int MAX_POINTS = 100000;

// Empty when FROM, TO and STEP make a sweep; otherwise one line saying what
// is wrong and what is accepted. STEP is a size: the direction follows FROM
// and TO, and a negative STEP is taken only when the sweep goes down (or
// stays on one point).
// FROM and TO lie within range (the kit's bias range unless said).
std::optional<QString> sweepRangeError(double from, double to, double step, Range range = KitLimits::VBIAS);

// FROM, FROM+STEP, ... (FROM-STEP, ... downwards) up to TO inclusive, never
// beyond it: TO is the last
// point when the steps reach it within rounding (0 to 1 by 0.1: 11 points, the
// last exactly 1.0); otherwise the last point is the last step short of TO
// (0 to 1 by 0.3: 0, 0.3, 0.6, 0.9). Needs a range sweepRangeError accepts.
std::vector<double> sweepPoints(double from, double to, double step);

// What a sweep costs in time, before it runs. rampSeconds: the set point
// moving between the points, one ramp step per step interval (biasramp.h).
// atLeastSeconds: no
// sweep over these points is quicker (the ramps, the kit's pause after each
// ramp's last set point, each point's hold); settling beyond the hold, the
// commands and the ramps from the kit's set point to FROM and back come on
// top.
struct SweepDurations {
    double rampSeconds = 0.0;
    double atLeastSeconds = 0.0;
};
SweepDurations sweepDurations(const std::vector<double> &points, double maxRate, double hold, double commandPause);

// Where the sweep's points leave the kit's 0.01 V grid of bias set points:
// empty when every set point lies on it; otherwise one line saying why and
// what STEP to give. For overvoltage points, offset is Vbd at the reference
// temperature: the points' biases (Vbd(T) + Vov, put on the grid) must all
// differ. Needs a range sweepRangeError accepts.
std::optional<QString> sweepGridError(double from, double to, double step, std::optional<double> offset);

// Rounds to the nearest nanovolt, far below the kit's resolution, so that
// 3 * 0.1 goes out as "0.3" and not "0.30000000000000004"; never -0.0.
double snapVolts(double volts);

} // namespace sweep
