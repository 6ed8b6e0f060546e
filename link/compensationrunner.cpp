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
    input.previous = m_previous;
    input.setPoint = setPoint;
    return compensationStep(params, input);
}

CompensationStep CompensationRunner::feed(const CompensationParams &params, const TemperatureReading &reading,
                                          double now, std::optional<double> setPoint)
{
    const CompensationStep step = judge(params, reading, now, setPoint);
    if (step.accepted())
        m_previous = TemperatureSample{step.temperature, reading.at};
    return step;
}

void CompensationRunner::restart() { m_previous.reset(); }

CompensationStep compensationAt(const CompensationParams &params, std::optional<double> celsius)
{
    CompensationInput input; // a fresh reading, with nothing before it to compare
    input.temperature = celsius;
    return compensationStep(params, input);
}
