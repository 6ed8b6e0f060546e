/*
 * Limits a step to the allowance, snaps it to the grid and discards it if nothing moves.
 */
#include "rampstep.h"

#include <cmath>

namespace {
constexpr double GRID_STEPS_PER_VOLT = 100.0;
}

double rampStep(double position, double target, double allowedVolts)
{
    // The negated test also catches a NaN allowance.
    if (!(allowedVolts > 0.0) || position == target)
        return position;
    if (std::abs(target - position) <= allowedVolts)
        return target;
    const double reach = target > position ? position + allowedVolts : position - allowedVolts;
    const double grid = reach * GRID_STEPS_PER_VOLT;
    // Rising from 10 V by 0.025 V gives 1002.5, floored to 10.02 V.
    const double step = (target > position ? std::floor(grid) : std::ceil(grid)) / GRID_STEPS_PER_VOLT;
    const bool moves = target > position ? step > position : step < position;
    return moves ? step : position;
}
