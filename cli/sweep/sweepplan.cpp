#include "sweepplan.h"

#include "link/biasramp.h"
#include "link/numbers.h"

#include <cmath>

namespace sweep {

namespace {

// A step count within this fraction of a whole number is that number: the
// quotient of two decimal texts read as doubles is rarely exact.
constexpr double COUNT_TOLERANCE = 1e-9;

// Whole steps of `step` in `distance`, both positive, rounding error forgiven.
double wholeSteps(double distance, double step)
{
    const double count = distance / step;
    const double nearest = std::round(count);
    if (std::abs(count - nearest) <= COUNT_TOLERANCE * std::max(1.0, nearest))
        return nearest;
    return std::floor(count);
}

} // namespace

double snapVolts(double volts)
{
    const double snapped = std::round(volts * 1e9) / 1e9;
    return snapped == 0.0 ? 0.0 : snapped;
}

std::optional<QString> sweepRangeError(double from, double to, double step, Range accepted)
{
    const auto range = QStringLiteral("%1 to %2").arg(voltsText(accepted.min), voltsText(accepted.max));
    if (!std::isfinite(from) || !accepted.contains(from))
        return QStringLiteral("FROM must lie within %1").arg(range);
    if (!std::isfinite(to) || !accepted.contains(to))
        return QStringLiteral("TO must lie within %1").arg(range);
    if (!std::isfinite(step) || step == 0.0)
        return QStringLiteral("STEP must be a number other than 0");
    // STEP is a size and the direction follows FROM and TO; a sign that says
    // the other way is a mistake worth stopping for.
    if (to > from && step < 0)
        return QStringLiteral("STEP %1 points down, but the sweep goes up from %2 to %3; give the step size")
            .arg(voltsText(step), voltsText(from), voltsText(to));
    if (wholeSteps(std::abs(to - from), std::abs(step)) + 1 > MAX_POINTS)
        return QStringLiteral("STEP %1 makes more than %2 points; use a larger STEP")
            .arg(voltsText(std::abs(step)))
            .arg(MAX_POINTS);
    return std::nullopt;
}

std::optional<QString> sweepGridError(double from, double to, double step, std::optional<double> offset)
{
    constexpr double grid = KitLimits::VBIAS_GRID;
    const auto gridSteps = [](double volts) { return volts / grid; };
    const std::vector<double> points = sweepPoints(from, to, step);
    if (points.size() < 2)
        return std::nullopt; // one point: the step is never taken
    const QString finer = QStringLiteral("STEP %1 is finer than the kit's %2 grid of bias set points")
                              .arg(voltsText(std::abs(step)), voltsText(grid));
    const bool belowGrid = std::abs(step) < grid * (1.0 - COUNT_TOLERANCE);
    if (offset) {
        // Each bias is Vbd(T) + Vov on the grid: overvoltages a grid step or
        // more apart always give different biases; closer ones can give the
        // same bias again, at one temperature or another.
        if (!belowGrid)
            return std::nullopt;
        std::size_t biases = 1;
        for (std::size_t i = 1; i < points.size(); ++i)
            if (std::llround(gridSteps(*offset + points[i])) != std::llround(gridSteps(*offset + points[i - 1])))
                ++biases;
        const QString fall = biases < points.size()
                                 ? QStringLiteral("fall on %1 biases, so points would repeat").arg(biases)
                                 : QStringLiteral("can fall on one bias at another temperature");
        return finer + QStringLiteral(": its %1 overvoltages from %2 to %3 %4; use a STEP of %5 or more")
                           .arg(points.size())
                           .arg(voltsText(points.front()), voltsText(points.back()), fall, voltsText(grid));
    }
    if (belowGrid)
        return finer + QStringLiteral(": %1 would go out off the grid; use a STEP of %2 or more")
                           .arg(voltsText(points[1]), voltsText(grid));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double steps = gridSteps(points[i]);
        if (std::abs(steps - std::round(steps)) > COUNT_TOLERANCE * std::max(1.0, std::abs(steps)))
            return QStringLiteral("point %1 (%2) lies off the kit's %3 grid of bias set points; give FROM and STEP "
                                  "in whole steps of %3")
                .arg(i)
                .arg(voltsText(points[i]), voltsText(grid));
    }
    return std::nullopt;
}

std::vector<double> sweepPoints(double from, double to, double size)
{
    const double step = to < from ? -std::abs(size) : std::abs(size);
    const int steps = int(wholeSteps(std::abs(to - from), std::abs(step)));
    std::vector<double> points;
    points.reserve(std::size_t(steps) + 1);
    points.push_back(from);
    for (int i = 1; i <= steps; ++i)
        points.push_back(snapVolts(from + i * step));
    // Only a step that reached TO within rounding can land near it.
    if (steps > 0 && std::abs(points.back() - to) <= COUNT_TOLERANCE * std::abs(step) * steps)
        points.back() = to;
    return points;
}

SweepDurations sweepDurations(const std::vector<double> &points, double maxRate, double hold, double commandPause)
{
    // A ramp from a set point on the kit's grid takes steps of the largest
    // length on the grid, and a last one onto its target.
    const double stepLength = std::max(wholeSteps(rampLargestStep(maxRate), KitLimits::VBIAS_GRID), 1.0)
                              * KitLimits::VBIAS_GRID;
    const double interval = rampStepInterval(maxRate);
    SweepDurations durations;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double distance = std::abs(points[i] - points[i - 1]);
        if (distance == 0.0)
            continue;
        const double whole = wholeSteps(distance, stepLength);
        const double steps = whole * stepLength < distance - COUNT_TOLERANCE * distance ? whole + 1 : whole;
        durations.rampSeconds += steps * interval;
        // The last set point of a ramp goes out (steps - 1) intervals after
        // its first, and then the kit's pause follows it.
        durations.atLeastSeconds += (steps - 1) * interval + commandPause;
    }
    durations.atLeastSeconds += double(points.size()) * hold;
    return durations;
}

} // namespace sweep
