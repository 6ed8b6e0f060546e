/*
 * Reads numbers from the command line and words the refusal when one does not fit. Text is parsed
 * by ParseEntryNumber, compared with a range or a lower bound, and returned as either the value or
 * a message. Messages about a bad value quote it through quotedValue, so a very long argument
 * cannot swamp the sentence.
 */
#include "numberarguments.h"

#include "link/entrynumber.h"
#include "link/numbers.h"

#include <QList>
#include <QString>
#include <cmath>

namespace {

constexpr int QUOTED_MAX = 40;

std::string bound(double value) { return numberText(value).toStdString(); }

std::string rangeText(const NumberRange &range)
{
    return bound(range.range.min) + " to " + bound(range.range.max) + " " + range.unit;
}

// KitLimits::MAX_SECONDS as a user types it: "1000000000".
std::string longestSecondsText() { return QString::number(KitLimits::MAX_SECONDS, 'f', 0).toStdString(); }

std::string lowerBound(Zero zero) { return zero == Zero::Allowed ? " from 0 up" : " above 0"; }

} // namespace

std::string quotedValue(const std::string &text)
{
    const QString whole = QString::fromStdString(text);
    // Counted in characters, never cutting a character in two.
    const auto characters = whole.toUcs4();
    // Exactly 40 characters are quoted whole; with 41, the first 40 are kept and "..." follows
    // inside the quotes.
    if (characters.size() <= QUOTED_MAX)
        return "\"" + text + "\"";
    return "\"" + QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), QUOTED_MAX).toStdString() + "...\"";
}

std::variant<double, std::string> numberInRange(const std::string &text, const NumberRange &range)
{
    const auto value = ParseEntryNumber(QString::fromStdString(text));
    if (!value)
        return std::string(range.what) + " " + quotedValue(text)
               + " is not a number (write it as 28.5 or 28,5); the range is " + rangeText(range);
    if (!range.range.contains(*value))
        return std::string(range.what) + " " + quotedValue(text) + " is outside the range " + rangeText(range);
    return *value;
}

std::variant<double, std::string> positiveNumber(const std::string &text, const char *what, const char *unit,
                                                 Zero zero)
{
    const auto value = ParseEntryNumber(QString::fromStdString(text));
    // Zero::Allowed lets 0 through, for instance an amount that may be nothing, while
    // Zero::Refused demands more than 0. Infinity fails either way.
    const bool fits = value && std::isfinite(*value) && (zero == Zero::Allowed ? *value >= 0.0 : *value > 0.0);
    if (!fits)
        return std::string(what) + " " + quotedValue(text) + " must be a number of " + unit + lowerBound(zero);
    return *value;
}

std::variant<double, std::string> secondsNumber(const std::string &text, const char *what, Zero zero)
{
    const auto value = ParseEntryNumber(QString::fromStdString(text));
    // The upper limit comes first so that an overlong time is told the largest accepted value.
    // 1000000000 itself passes. Text that is no number, or a negative one, falls through to
    // positiveNumber, which parses it again and words the refusal.
    if (value && *value > KitLimits::MAX_SECONDS)
        return std::string(what) + " " + quotedValue(text) + " is too long: the largest accepted is "
               + longestSecondsText() + " s";
    return positiveNumber(text, what, "seconds", zero);
}
