#pragma once
// When a kit's reading deserves a warning or an alarm: the TEC current near
// the controller's limits (the TEC can no longer hold the temperature), and
// the temperature far from its set point. Programs that show qualities (the
// Tango device's attributes) read the levels from here.

namespace KitAlarms {

// The TEC controller cools with at most 900 mA on full power and 675 mA on
// USB power alone, and heats with at most 90 mA.
inline constexpr double TEC_COOLING_LIMIT_MA = 900.0;
inline constexpr double TEC_COOLING_LIMIT_USB_MA = 675.0;
inline constexpr double TEC_HEATING_LIMIT_MA = 90.0;

enum class Level { Normal, Warning, Alarm };

struct Levels {
    double minAlarm, minWarning, maxWarning, maxAlarm;
};

// Warning near the USB-power limit (a kit on USB alone then cools at its
// most), alarm near the full-power limit; the same near the heating limit.
inline constexpr Levels TEC_CURRENT{-0.98 * TEC_HEATING_LIMIT_MA, -0.9 * TEC_HEATING_LIMIT_MA,
                                    0.9 * TEC_COOLING_LIMIT_USB_MA, 0.95 * TEC_COOLING_LIMIT_MA}; // mA
// The temperature's distance from its set point: outside the kit's own
// TempOK band, and far outside it.
inline constexpr Levels TEMPERATURE_DEVIATION{-5.0, -0.5, 0.5, 5.0}; // K

// Beyond a level counts; on it does not (as Tango compares its own levels).
constexpr Level levelOf(double value, const Levels &levels)
{
    if (value < levels.minAlarm || value > levels.maxAlarm)
        return Level::Alarm;
    if (value < levels.minWarning || value > levels.maxWarning)
        return Level::Warning;
    return Level::Normal;
}

} // namespace KitAlarms
