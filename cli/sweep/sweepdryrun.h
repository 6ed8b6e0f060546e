#pragma once
// What `sweep --dry-run` prints: the points, the time the ramps between them
// take and a lower bound of the whole sweep's time, before anything is sent.

#include "sweepoptions.h"

#include <QString>

namespace sweep {

// The kit's pause after each set command, which the ramps wait out too.
inline constexpr double COMMAND_PAUSE = 0.125; // s

// Lines ending in a line feed; options must be accepted by sweepOptionsError.
// With overvoltage points, each is shown with its bias at celsius (a
// plausible temperature), and the times are those of these biases.
QString dryRunText(const SweepOptions &options, double celsius = 25.0);

// 42.0 s, 12 min 5 s, 3 h 2 min.
QString durationText(double seconds);

} // namespace sweep
