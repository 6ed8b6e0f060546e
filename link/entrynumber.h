#pragma once
#include <QString>
#include <optional>

// An operator's entry as a number: every "," read as ".", Unicode white space
// trimmed at both ends, then the strict number reading with not-a-number
// refused. Empty optional: refused.
std::optional<double> ParseEntryNumber(const QString &text);

// A bound replaces the value only when the value lies strictly beyond it, so
// -0.0 survives against a lower bound of 0.0 and an infinity becomes its bound.
double ClampNumber(double currentValue, double minValue, double maxValue);
