/*
 * Words voltages, waits and temperatures as text with their unit.
 */
#include "words.h"

#include "link/numbers.h"

#include <QString>

std::string voltsWords(double volts) { return voltsText(volts).toStdString(); }

std::string secondsWords(std::chrono::milliseconds bound)
{
    // Without a trailing ".0", and exact for every bound up to
    // KitLimits::MAX_SECONDS in milliseconds.
    constexpr int DIGITS = 15;
    // 'g' drops trailing zeros: 2000 ms gives "2 s", 1500 ms "1.5 s".
    return QString::number(std::chrono::duration<double>(bound).count(), 'g', DIGITS).toStdString() + " s";
}

std::string secondsWords(double seconds) { return numberText(seconds).toStdString() + " s"; }

std::string celsiusWords(double celsius)
{
    QString text = QString::number(celsius, 'f', 2);
    // Removes one zero at most: "25.00" becomes "25.0", "24.85" stays.
    if (text.endsWith(u'0'))
        text.chop(1);
    return text.toStdString() + " \u00B0C";
}
