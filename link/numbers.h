#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The shortest decimal text that reads back as the same double: positional
// with at least one fraction digit for decimal exponents -4..15, exponent
// form otherwise ("28.0", "1e-05", "1e+16"). value must be finite.
QByteArray numberText(double value);

// A voltage in messages and progress lines: its number text form and the
// unit, "28.5 V". The one form for every program's words.
QString voltsText(double value);

// Fixed notation with exactly two decimals, correctly rounded from the
// double's exact value (ties to even); "inf", "-inf", "nan"; -0.001 gives
// "-0.00".
QString twoDecimals(double value);

enum class NanWords { Accept, Refuse };

// Strict number reading: optional sign, then a decimal numeral with an
// optional exponent, or inf / infinity (and nan when accepted) in any case.
// Correctly rounded; overflow gives an infinity and underflow a zero, each
// with the numeral's sign. No hexadecimal, no decimal comma, no blanks.
std::optional<double> readNumber(QStringView text, NanWords nan);
