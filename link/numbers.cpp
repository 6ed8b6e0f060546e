/*
 * Converts between doubles and text with to_chars and from_chars, which ignore the locale, so the
 * decimal mark is a point on every system. Writing rearranges the digits of the shortest
 * scientific form; reading checks the whole text first and lets from_chars do only the rounding.
 * leadingExponent() then settles the numerals that a double cannot hold.
 */
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

QByteArray numberText(double value)
{
    // Shortest round-trip digits in the form d.ddde±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string sci(buffer, result.ptr);

    const bool negative = sci.front() == '-';
    const auto ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const int n = int(digits.size());

    std::string text = negative ? "-" : "";
    if (exponent >= -4 && exponent <= 15) {
        if (exponent >= 0) {
            // The integer part takes exponent + 1 digits, filled up with zeros when there are
            // fewer: 28.5 gives "28" and "5", while 1500 has digits "15" and exponent 3, so two
            // zeros are added and the fraction is "0".
            std::string integer = digits.substr(0, std::size_t(std::min(n, exponent + 1)));
            integer.append(std::size_t(std::max(0, exponent + 1 - n)), '0');
            const std::string fraction = n > exponent + 1 ? digits.substr(std::size_t(exponent + 1)) : "0";
            text += integer + "." + fraction;
        } else {
            // For 0.00012 the exponent is -4, so three zeros go between the point and "12".
            text += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
        }
    } else {
        text += digits.substr(0, 1);
        if (n > 1)
            text += "." + digits.substr(1);
        const int magnitude = std::abs(exponent);
        text += exponent < 0 ? "e-" : "e+";
        // The exponent has at least two digits, as in "1e-05".
        if (magnitude < 10)
            text += '0';
        text += std::to_string(magnitude);
    }
    return QByteArray::fromStdString(text);
}

QString twoDecimals(double value)
{
    // to_chars may add a sign or a suffix to a NaN; this keeps the word the same everywhere.
    if (std::isnan(value))
        return QStringLiteral("nan");
    // The largest double has 309 integer digits, so sign, point and two decimals make 313
    // characters at most.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

namespace {

// ASCII digits only; QChar::isDigit() would also accept other scripts' digits, which toLatin1()
// cannot carry over.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Decimal exponent of the leading significant digit of a checked numeral, so
// an out-of-range result can be told apart as overflow (>= 0) or underflow.
long long leadingExponent(const std::string &numeral)
{
    const auto ePos = numeral.find_first_of("eE");
    const std::string mantissa = numeral.substr(0, ePos);
    long long exponent = 0;
    if (ePos != std::string::npos) {
        std::size_t i = ePos + 1;
        bool negative = false;
        if (numeral[i] == '+' || numeral[i] == '-')
            negative = numeral[i++] == '-';
        // Stopping at a billion keeps a very long exponent from overflowing while its size still
        // decides the outcome.
        for (; i < numeral.size() && exponent < 1'000'000'000; ++i)
            exponent = exponent * 10 + (numeral[i] - '0');
        if (negative)
            exponent = -exponent;
    }
    const auto point = mantissa.find('.');
    const auto intDigits = static_cast<long long>(point == std::string::npos ? mantissa.size() : point);
    // Counts on a non-zero digit, which a numeral out of range has.
    const auto first = mantissa.find_first_of("123456789");
    const auto firstPos = static_cast<long long>(first);
    // The point takes up one index, so digits before it need the extra -1: "123.4" gives 3 - 0 - 1
    // = 2, and "0.00123" gives 1 - 4 = -3.
    const long long position = firstPos < intDigits ? intDigits - firstPos - 1 : intDigits - firstPos;
    return exponent + position;
}

// Digits may be missing on one side of the point, so "5." and ".5" pass, but "." and "1e" do not.
// A sign in front is refused, since readNumber() has already removed the one allowed.
bool isNumeral(QStringView text)
{
    qsizetype i = 0;
    int digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            ++digits;
        else if (text[i] == u'.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (i == text.size())
        return true;
    if (text[i] != u'e' && text[i] != u'E')
        return false;
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (!isDigit(text[i]))
            return false;
    return true;
}

} // namespace

std::optional<double> readNumber(QStringView text, NanWords nan)
{
    bool negative = false;
    QStringView body = text;
    if (!body.isEmpty() && (body.front() == u'+' || body.front() == u'-')) {
        // The sign is taken off here because from_chars does not accept a leading "+".
        negative = body.front() == u'-';
        body = body.mid(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (body.compare(u"inf", Qt::CaseInsensitive) == 0 || body.compare(u"infinity", Qt::CaseInsensitive) == 0)
        return sign * std::numeric_limits<double>::infinity();
    if (body.compare(u"nan", Qt::CaseInsensitive) == 0) {
        if (nan == NanWords::Refuse)
            return std::nullopt;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!isNumeral(body))
        return std::nullopt;

    const std::string numeral = body.toLatin1().toStdString();
    double magnitude = 0.0;
    const auto result = std::from_chars(numeral.data(), numeral.data() + numeral.size(), magnitude,
                                        std::chars_format::general);
    // from_chars reports overflow and underflow with the same error and leaves magnitude
    // untouched, so the numeral decides: "1e400" becomes infinity, "1e-400" zero.
    if (result.ec == std::errc::result_out_of_range)
        magnitude = leadingExponent(numeral) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc() || result.ptr != numeral.data() + numeral.size())
        return std::nullopt;
    // Negating last keeps the sign on a zero and on an infinity.
    return negative ? -magnitude : magnitude;
}

QString voltsText(double value) { return QString::fromLatin1(numberText(value)) + QStringLiteral(" V"); }
