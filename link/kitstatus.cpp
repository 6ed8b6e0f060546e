/*
 * Turns the strings of a quick status into optional numbers and plain flags. readKitStatus takes
 * the TEC values first and gives up before filling anything if one is absent. It then keeps the
 * raw strings, converts the supply readings through valueOf and copies the flags from
 * readStatusFlags. A supply reading that is no number leaves its own field empty and the rest of
 * the status stands.
 */
#include "kitstatus.h"

#include "numbers.h"

#include <cmath>

bool yesWord(QStringView word) { return word == u"Yes"; }

bool notNoWord(QStringView word) { return word != u"No"; }

namespace {

// Trims first because readNumber refuses blanks: " 3.30 " gives 3.3, "abc" gives empty, and "nan"
// gives a present value that is NaN.
std::optional<double> valueOf(const QString &kitText)
{
    return readNumber(kitText.trimmed(), NanWords::Accept);
}

// The kit ends its status line after AutoModeStat.
QStringView withoutTrailingLineFeed(const QString &text)
{
    QStringView view(text);
    return view.endsWith(u'\n') ? view.chopped(1) : view;
}

} // namespace

std::optional<double> finiteValue(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

StatusFlags readStatusFlags(const QuickStatus &s)
{
    StatusFlags f;
    f.ampsOn = yesWord(s.AmpsSupEn);
    f.biasOn = yesWord(s.BiasSupEn);
    f.lowPower = yesWord(s.LowPowerStat);
    f.tempOk = yesWord(s.TempOKStat);
    f.darkMode = notNoWord(s.DarkModeStat);
    // With its line feed left on, "No\n" would differ from "No" and count as on.
    f.autoMode = notNoWord(withoutTrailingLineFeed(s.AutoModeStat));
    return f;
}

TecValues readTecValues(const QString &tecStatus)
{
    TecValues v;
    v.temperature = takeTecTemp(tecStatus);
    if (v.temperature)
        v.setTemperature = takeTecTempExp(tecStatus);
    if (v.setTemperature)
        v.current = takeTecCurrent(tecStatus);
    return v;
}

std::optional<KitStatus> readKitStatus(const QuickStatus &s)
{
    const TecValues tec = readTecValues(s.TECStatus);
    // The current is taken only after both temperatures, so this one test also guarantees the two
    // dereferenced below.
    if (!tec.current)
        return std::nullopt;

    KitStatus k;
    k.raw = s;
    k.temperatureText = *tec.temperature;
    k.temperatureSetText = tec.setTemperature->word;
    k.tecCurrentText = *tec.current;
    k.vbias = valueOf(s.VBias);
    k.vbiasSet = valueOf(s.VBiasExp);
    k.vampPlus = valueOf(s.VAplus);
    k.vampPlusSet = valueOf(s.VAplusExp);
    k.vampMinus = valueOf(s.VAminus);
    k.vampMinusSet = valueOf(s.VAminusExp);
    k.temperature = valueOf(*tec.temperature);
    k.tecCurrent = valueOf(*tec.current);
    k.temperatureSet = tec.setTemperature->value;
    const StatusFlags flags = readStatusFlags(s);
    k.ampsOn = flags.ampsOn;
    k.biasOn = flags.biasOn;
    k.lowPower = flags.lowPower;
    k.tempOk = flags.tempOk;
    k.darkMode = flags.darkMode;
    k.autoMode = flags.autoMode;
    return k;
}
