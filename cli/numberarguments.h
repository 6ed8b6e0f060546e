#pragma once
// Numbers given on the command line, read by the panel's entry rules
// (ParseEntryNumber: a decimal comma reads as a point, not-a-number is
// refused) and checked against their ranges. A value out of range is
// refused, never clamped: a script must learn that its value was wrong.

#include <string>
#include <variant>

struct NumberRange {
    const char *what; // "set vbias"
    double low, high;
    const char *unit; // "V"
};

inline constexpr NumberRange VBIAS_RANGE{"VBias", 0.0, 50.0, "V"};
inline constexpr NumberRange TEMPERATURE_RANGE{"temperature", -273.15, 30.0, "°C"};

// The value, or a message naming the range (without the program's name).
std::variant<double, std::string> numberInRange(const std::string &text, const NumberRange &range);

// A time or rate that must be finite and above zero, or at least zero when
// zero is allowed.
std::variant<double, std::string> positiveNumber(const std::string &text, const char *what, const char *unit,
                                                 bool zeroAllowed);
