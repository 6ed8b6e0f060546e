#pragma once
// The simulated kit's physics: the bias supply settling on its set point, the
// TEC pulling the cold plate toward its set point within its current limit,
// the SiPM on the plate lagging behind it, and the dark current a picoammeter
// in series with the SiPM reads.
//
// Locking: none of its own. SimKit's mutex guards it; every call is made
// with that mutex held.

#include "darkcurrent.h"
#include "simclock.h"
#include "tempokrule.h"

#include <random>

namespace sim {

// The fastest the TEC moves the cold plate, in K/s: its current limit bounds
// the heat it pumps, so however far the set point, the temperature moves at
// most this fast (below the 5 K/s that compensation takes for a glitch).
inline constexpr double TEC_MAX_RATE = 3.0;

struct KitState {
    double vbias = 5.0, vbiasSet = 28.0;
    double temperature = 25.0, setTemperature = -20.0, tecCurrent = 0.0;
    bool biasOn = true, ampsOn = true, darkMode = false, lowPower = false, autoMode = false;
    bool tempOk = false;
    // The SiPM on the cold plate, which follows the measured temperature
    // with a lag of its own, and the bias it sees (none with the supply off).
    double sipmTemperature = 25.0;
    double sipmBias() const { return biasOn ? vbias : 0.0; }
};

class KitPhysics {
public:
    explicit KitPhysics(Clock::time_point start) : m_lastAdvance(start) {}

    // Brings the state up to `now` (times never go back).
    void advance(Clock::time_point now);
    // The state as last advanced; switches and set points are changed here
    // directly, as a command or a test sets them.
    KitState &state() { return m_state; }
    const KitState &state() const { return m_state; }
    // A new TEC set point, as the kit's command takes it: TempOK counts its
    // 5 s again.
    void setTemperatureSetPoint(double celsius);

    // The TEC's time constant in seconds (taken from the next advance on).
    void setThermalTimeConstant(double seconds) { m_thermalTau = seconds; }
    // The plate and the SiPM at what the TEC reaches, at once.
    void settle(Clock::time_point now);
    // What the TEC reaches drifts by this much a minute from `now` on.
    void setTemperatureDrift(Clock::time_point now, double kelvinPerMinute);
    // The SiPM's time constant behind the plate in seconds, from `now` on.
    void setSipmLag(Clock::time_point now, double seconds);
    void setSipm(const SipmModel &model) { m_sipm = model; }
    const SipmModel &sipm() const { return m_sipm; }

    // The ammeter's noise: `relative` of the reading plus `absolute` amperes.
    void setAmmeterNoise(double relative, double absolute, unsigned seed);
    // A mis-zeroed ammeter: `amperes` added to every reading, the bias off too.
    void setAmmeterOffset(double amperes) { m_ammeterOffset = amperes; }
    // The dark current in amperes at `now`, with the ammeter's noise.
    double ammeterReading(Clock::time_point now);

private:
    double reachableTemperature() const;

    KitState m_state;
    Clock::time_point m_lastAdvance;
    TempOkRule m_tempOkRule;
    double m_thermalTau = 4.0;     // s
    double m_sipmTau = 20.0;       // s
    double m_driftPerSecond = 0.0; // K/s
    double m_drifted = 0.0;        // K the reachable temperature has drifted so far
    SipmModel m_sipm;
    double m_noiseRelative = 0.01, m_noiseAbsolute = 0.1e-12;
    double m_ammeterOffset = 0.0; // A
    std::mt19937 m_random{std::random_device{}()};
};

} // namespace sim
