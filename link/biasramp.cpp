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

// Seconds on the steady clock, rounded up (a step is never due before the
// rate allows it); a rate of 0 moves nothing and waits at most this long.
constexpr double LONGEST_WAIT_SECONDS = 1e6;

std::chrono::steady_clock::duration durationUp(double seconds)
{
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, LONGEST_WAIT_SECONDS) : LONGEST_WAIT_SECONDS;
    return std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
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

double clockSeconds(BiasRamp::TimePoint at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

void BiasRamp::setPosition(std::optional<double> volts)
{
    m_position = volts && std::isfinite(*volts) ? volts : std::nullopt;
}

void BiasRamp::hold()
{
    if (m_position)
        m_target = *m_position;
}

BiasRamp::Clock::duration BiasRamp::stepInterval() const
{
    return durationUp(rampStepInterval(m_rate));
}

std::optional<double> BiasRamp::stepDue(TimePoint now) const
{
    if (!moving())
        return std::nullopt;
    // A first step may take the whole allowance of a tick.
    const auto elapsed = m_lastStepAt ? now - *m_lastStepAt : stepInterval();
    if (elapsed < stepInterval())
        return std::nullopt;
    const double next =
        rampNextSetPoint(*m_position, m_target, m_rate, std::chrono::duration<double>(elapsed).count());
    if (next == *m_position)
        return std::nullopt;
    return next;
}

std::optional<BiasRamp::TimePoint> BiasRamp::nextWake(TimePoint now) const
{
    if (!moving())
        return std::nullopt;
    if (stepDue(now))
        return now;
    if (m_lastStepAt) {
        const TimePoint due = *m_lastStepAt + stepInterval();
        if (due > now)
            return due;
    }
    // Due, but rounding leaves no grid step yet: look again once the rate
    // allows one more grid step (at least a millisecond later).
    return now + std::max<Clock::duration>(std::chrono::milliseconds(1), durationUp(KitLimits::VBIAS_GRID / m_rate));
}

void BiasRamp::record(double sent, const RampStepResult &result, TimePoint sentAt)
{
    if (result.sent)
        m_lastStepAt = sentAt;
    switch (result.outcome) {
    case RampStepResult::Outcome::Confirmed:
        m_position = sent;
        break;
    case RampStepResult::Outcome::NotTaken:
        // A kit that refuses a step is not driven further.
        setPosition(result.last ? result.last->vbiasSet : std::nullopt);
        hold();
        break;
    case RampStepResult::Outcome::Refused:
        // Nothing changed at the kit; the ramp goes no further.
        hold();
        break;
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted:
        // Where the kit holds is not known until it reports again.
        m_position.reset();
        break;
    }
}
