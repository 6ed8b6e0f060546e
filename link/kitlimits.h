#pragma once
// The set-point ranges the kit takes, and how fast and in what steps our
// programs move its bias set point. A value outside a range is clamped by the
// panel (as its operators expect) and refused by the programs that script the
// kit.

#include <chrono>

struct Range {
    double min;
    double max;
    bool contains(double value) const { return value >= min && value <= max; }
};

namespace KitLimits {
inline constexpr Range VBIAS{0.0, 50.0};           // V, "PVB "
inline constexpr Range TEMPERATURE{-273.15, 30.0}; // °C, "1:ST "
// The kit keeps and reports its bias set point in steps of 10 mV.
inline constexpr double VBIAS_GRID = 0.01; // V

// Every ramp of the bias set point: its rate, and one step per tick at most,
// so the set point never moves faster than the rate, whatever else the
// program does meanwhile. A command and the kit's 0.125 s pause after it fit
// in one tick.
inline constexpr Range RAMP_RATE{0.01, 10.0}; // V/s
inline constexpr double RAMP_RATE_DEFAULT = 1.0; // V/s, unless a program is told another
// The kit's TEC moves the temperature no faster than this at full current:
// a lower bound of any wait for a new temperature.
inline constexpr double TEC_RATE_MAX = 3.0; // K/s
inline constexpr std::chrono::milliseconds RAMP_TICK{250};
// How long the kit may take to report a command it has taken; in seconds,
// the default of every --confirm-timeout.
inline constexpr std::chrono::milliseconds CONFIRM_BOUND{2000};
inline constexpr double CONFIRM_BOUND_SECONDS = std::chrono::duration<double>(CONFIRM_BOUND).count();

// The longest time any program takes as an option (a time-out, a delay, an
// interval), in seconds, about 31 years: far beyond a lab's run, and far
// inside what the programs' clocks count.
inline constexpr double MAX_SECONDS = 1e9;
} // namespace KitLimits
