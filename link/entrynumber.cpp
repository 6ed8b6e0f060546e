/*
 * Reads a typed number and, as a separate step, limits a number to a range.
 */
#include "entrynumber.h"

#include "numbers.h"

std::optional<double> ParseEntryNumber(const QString &text)
{
    QString normalised = text;
    normalised.replace(u',', u'.');
    // QString::trimmed() trims Unicode white space (QChar::isSpace).
    return readNumber(normalised.trimmed(), NanWords::Refuse);
}

double ClampNumber(double currentValue, double minValue, double maxValue)
{
    // Not-a-number makes both comparisons false and would pass through unchanged.
    const double upper = currentValue > maxValue ? maxValue : currentValue;
    return minValue > upper ? minValue : upper;
}
