/*
 * Computes the steps of a bias ramp without keeping any state: the caller passes in the position
 * and the elapsed time. rampNextSetPoint() limits the distance by time and by rampLargestStep(),
 * then has towardsPositionOnGrid() round the result back towards the position.
 */
#include "biasramp.h"

#include "kitlimits.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double tickSeconds() { return std::chrono::duration<double>(KitLimits::RAMP_TICK).count(); }

// A step count within this much of a whole grid step is that step: 28.5 + 0.25
// is 28.749999999999996 as a double.
constexpr double GRID_TOLERANCE = 1e-9;

double towardsPositionOnGrid(double reach, bool up)
{
    const double steps = reach / KitLimits::VBIAS_GRID;
    const double nearest = std::round(steps);
    // Going up, 28.756 becomes 28.75; going down, 28.754 becomes 28.76. Without the tolerance, a
    // value a hair under 28.75 would drop to 28.74.
    const double whole = std::abs(steps - nearest) <= GRID_TOLERANCE * std::max(1.0, std::abs(nearest))
                             ? nearest
                             : (up ? std::floor(steps) : std::ceil(steps));
    return whole * KitLimits::VBIAS_GRID;
}

} // namespace

double rampLargestStep(double rate)
{
    return std::max(rate * tickSeconds(), KitLimits::VBIAS_GRID);
}

double rampStepInterval(double rate)
{
    return std::max(tickSeconds(), KitLimits::VBIAS_GRID / rate);
}

double rampNextSetPoint(double position, double target, double rate, double elapsedSeconds)
{
    // The negated comparisons also catch NaN, which would pass a plain "<= 0".
    if (!(rate > 0.0) || !(elapsedSeconds > 0.0) || position == target)
        return position;
    const double allowed = std::min(rate * elapsedSeconds, rampLargestStep(rate));
    if (std::abs(target - position) <= allowed)
        return target;
    const bool up = target > position;
    const double step = towardsPositionOnGrid(up ? position + allowed : position - allowed, up);
    const bool moves = up ? step > position : step < position;
    // Keep the texts short: 28.75, not 28.750000000000004.
    return moves ? std::round(step * 100.0) / 100.0 : position;
}
