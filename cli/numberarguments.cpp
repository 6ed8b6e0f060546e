/*
 * Turns command-line text into a checked number or a ready error message. Both readers parse with
 * ParseEntryNumber first and test limits afterwards, so the caller gets either a usable value or a
 * sentence to print.
 */
#include "numberarguments.h"

#include "entrynumber.h"
#include "numbers.h"

#include <QString>
#include <cmath>

namespace {

std::string bound(double value) { return numberText(value).toStdString(); }

std::string rangeText(const NumberRange &range)
{
    return bound(range.low) + " to " + bound(range.high) + " " + range.unit;
}

} // namespace

std::variant<double, std::string> numberInRange(const std::string &text, const NumberRange &range)
{
    const auto value = ParseEntryNumber(QString::fromStdString(text));
    if (!value)
        return std::string(range.what) + " \"" + text + "\" is not a number (write it as 28.5 or 28,5); the range is "
               + rangeText(range);
    // Both ends belong to the range: for VBias 0 and 50 pass, 50.1 is refused. The negated form
    // would also refuse a NaN, which fails both comparisons.
    if (!(*value >= range.low && *value <= range.high))
        return std::string(range.what) + " " + text + " is outside the range " + rangeText(range);
    return *value;
}

std::variant<double, std::string> positiveNumber(const std::string &text, const char *what, const char *unit,
                                                 bool zeroAllowed)
{
    const auto value = ParseEntryNumber(QString::fromStdString(text));
    // Infinity would pass the comparison with zero, so finiteness is tested separately.
    const bool fits = value && std::isfinite(*value) && (zeroAllowed ? *value >= 0.0 : *value > 0.0);
    if (!fits)
        return std::string(what) + " \"" + text + "\" must be a number of " + unit
               + (zeroAllowed ? " from 0 up" : " above 0");
    return *value;
}
