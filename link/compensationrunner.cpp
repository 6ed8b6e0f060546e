#include "compensationrunner.h"

#include <algorithm>

double CompensationRunner::staleAfter() const { return std::max(2.0 * m_interval, MIN_STALE_SECONDS); }

CompensationStep CompensationRunner::judge(const CompensationParams &params, const TemperatureReading &reading,
                                           double now, std::optional<double> setPoint) const
{
    CompensationInput input;
    input.temperature = reading.celsius;
    input.readAt = reading.at;
    input.now = now;
    input.staleAfter = staleAfter();
    input.linkLost = reading.linkLost;
    input.previous = comparison(reading.at);
    input.setPoint = setPoint;
    return compensationStep(params, input);
}

CompensationStep CompensationRunner::feed(const CompensationParams &params, const TemperatureReading &reading,
                                          double now, std::optional<double> setPoint)
{
    const CompensationStep step = judge(params, reading, now, setPoint);
    if (step.accepted()) {
        m_previous = TemperatureSample{step.temperature, reading.at};
        m_jumpHeld = false;
        return step;
    }
    if (step.why == CompensationStep::Why::TooFast && !m_jumpHeld) {
        m_jumpHeld = true;
        m_seenBefore = m_previous->at;
        m_lastSeenAt = reading.at;
    } else if (m_jumpHeld && !reading.linkLost && reading.at > m_lastSeenAt) {
        m_seenBefore = m_lastSeenAt;
        m_lastSeenAt = reading.at;
    }
    return step;
}

// The reading the rate check compares with: the last accepted one, or
// while a jump holds, its temperature as if read just before this reading.
std::optional<TemperatureSample> CompensationRunner::comparison(double at) const
{
    if (!m_jumpHeld || !m_previous)
        return m_previous;
    const double before = at > m_lastSeenAt ? m_lastSeenAt : m_seenBefore; // the same reading again: as then
    // Never no time at all: that would skip the rate check.
    constexpr double LEAST = 1e-6;
    const double allowed = std::clamp(at - before, LEAST, std::max(staleAfter(), LEAST));
    return TemperatureSample{m_previous->celsius, at - allowed};
}

void CompensationRunner::restart()
{
    m_previous.reset();
    m_jumpHeld = false;
}

CompensationStep compensationAt(const CompensationParams &params, std::optional<double> celsius)
{
    CompensationInput input; // a fresh reading, with nothing before it to compare
    input.temperature = celsius;
    return compensationStep(params, input);
}
