#pragma once
// Numbers given on the command line, read by the panel's entry rules
// (ParseEntryNumber: a decimal comma reads as a point, not-a-number is
// refused) and checked against their ranges. A value out of range is
// refused, never clamped: a script must learn that its value was wrong.

#include "link/kitlimits.h"

#include <string>
#include <variant>

struct NumberRange {
    const char *what; // "VBias"
    Range range;
    const char *unit; // "V"
};

inline constexpr NumberRange VBIAS_RANGE{"VBias", KitLimits::VBIAS, "V"};
inline constexpr NumberRange TEMPERATURE_RANGE{"temperature", KitLimits::TEMPERATURE, "°C"};
// Every --max-rate: the one range of the bias ramp's rate.
inline constexpr NumberRange RAMP_RATE_RANGE{"--max-rate", KitLimits::RAMP_RATE, "V/s"};

// The value, or a message naming the range (without the program's name).
std::variant<double, std::string> numberInRange(const std::string &text, const NumberRange &range);

enum class Zero { Allowed, Refused };

// A rate or size that must be finite and above zero (or at least zero).
std::variant<double, std::string> positiveNumber(const std::string &text, const char *what, const char *unit,
                                                 Zero zero);

// A time in seconds: finite, at least zero (or above it), and no longer
// than KitLimits::MAX_SECONDS.
std::variant<double, std::string> secondsNumber(const std::string &text, const char *what, Zero zero);

// A value as an error message quotes it: at most 40 characters, in quotes,
// cut with "..." when longer.
std::string quotedValue(const std::string &text);
