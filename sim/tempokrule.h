#pragma once
// The kit's TempOK: Yes once the temperature has stayed within ±0.5 °C of the
// set point for 5 s without a break. Leaving the band, or a new set point,
// starts the count again.

#include <chrono>
#include <cmath>

namespace sim {

class TempOkRule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr double BAND = 0.5;                        // °C either side
    static constexpr std::chrono::milliseconds HOLD{5000};     // in the band this long

    // A new set point: the temperature has not been near it yet.
    void restart() { m_inBand = false; }

    // The temperature at `now` (times never go back); answers TempOK then.
    bool update(TimePoint now, double temperature, double setPoint)
    {
        if (!(std::abs(temperature - setPoint) <= BAND)) {
            m_inBand = false;
            return false;
        }
        if (!m_inBand) {
            m_inBand = true;
            m_inBandSince = now;
        }
        return now - m_inBandSince >= HOLD;
    }

private:
    bool m_inBand = false;
    TimePoint m_inBandSince{};
};

} // namespace sim
