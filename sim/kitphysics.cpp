#include "kitphysics.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kAmbient = 25.0;  // °C
constexpr double kVBiasTau = 0.4;  // s
constexpr double kVBiasOff = 5.0;  // V the supply rests at with the bias off
} // namespace

void KitPhysics::advance(Clock::time_point now)
{
    const double dt = std::chrono::duration<double>(now - m_lastAdvance).count();
    m_lastAdvance = now;
    KitState &s = m_state;

    const double vbiasTarget = s.biasOn ? s.vbiasSet : kVBiasOff;
    s.vbias += (vbiasTarget - s.vbias) * (1.0 - std::exp(-dt / kVBiasTau));

    // The TEC pulls the temperature toward the set point with a thermal lag,
    // never faster than its current allows; on USB power alone it cannot
    // reach quite as low. What it reaches may drift.
    m_drifted += m_driftPerSecond * dt;
    const double pulled = (reachableTemperature() - s.temperature) * (1.0 - std::exp(-dt / m_thermalTau));
    s.temperature += std::clamp(pulled, -TEC_MAX_RATE * dt, TEC_MAX_RATE * dt);
    const double maxCurrent = s.lowPower ? 675.0 : 900.0; // mA
    const double current = 12.0 * (kAmbient - s.setTemperature) + 150.0 * (s.temperature - s.setTemperature);
    s.tecCurrent = std::clamp(current, -90.0, maxCurrent);

    s.sipmTemperature += (s.temperature - s.sipmTemperature) * (1.0 - std::exp(-dt / std::max(m_sipmTau, 1e-3)));
    s.tempOk = m_tempOkRule.update(now, s.temperature, s.setTemperature);
}

void KitPhysics::setTemperatureSetPoint(double celsius)
{
    m_state.setTemperature = celsius;
    m_tempOkRule.restart();
}

void KitPhysics::settle(Clock::time_point now)
{
    advance(now);
    m_state.temperature = reachableTemperature();
    m_state.sipmTemperature = m_state.temperature;
}

void KitPhysics::setTemperatureDrift(Clock::time_point now, double kelvinPerMinute)
{
    advance(now); // the drift so far stays as it was
    m_driftPerSecond = kelvinPerMinute / 60.0;
}

void KitPhysics::setSipmLag(Clock::time_point now, double seconds)
{
    advance(now);
    m_sipmTau = seconds;
}

void KitPhysics::setAmmeterNoise(double relative, double absolute, unsigned seed)
{
    m_noiseRelative = std::max(0.0, relative);
    m_noiseAbsolute = std::max(0.0, absolute);
    m_random.seed(seed);
}

double KitPhysics::ammeterReading(Clock::time_point now)
{
    advance(now);
    const double current = darkCurrent(m_sipm, m_state.sipmBias(), m_state.sipmTemperature);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double noise = m_noiseRelative * current * unit(m_random) + m_noiseAbsolute * unit(m_random);
    return current + noise + m_ammeterOffset;
}

double KitPhysics::reachableTemperature() const
{
    return std::max(m_state.setTemperature, m_state.lowPower ? -45.0 : -50.0) + m_drifted;
}

} // namespace sim
