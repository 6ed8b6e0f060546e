#include "kitstatus.h"

#include "numbers.h"
#include "protocol.h"

bool yesWord(QStringView word) { return word == u"Yes"; }

bool notNoWord(QStringView word) { return word != u"No"; }

namespace {

std::optional<double> valueOf(const QString &kitText)
{
    return readNumber(kitText.trimmed(), NanWords::Accept);
}

QStringView withoutTrailingLineFeed(const QString &text)
{
    QStringView view(text);
    return view.endsWith(u'\n') ? view.chopped(1) : view;
}

} // namespace

std::optional<KitStatus> readKitStatus(const QuickStatus &s)
{
    const auto temperature = takeTecTemp(s.TECStatus);
    if (!temperature)
        return std::nullopt;
    const auto setTemperature = takeTecTempExp(s.TECStatus);
    if (!setTemperature)
        return std::nullopt;
    const auto current = takeTecCurrent(s.TECStatus);
    if (!current)
        return std::nullopt;

    KitStatus k;
    k.raw = s;
    k.temperatureText = *temperature;
    k.temperatureSetText = setTemperature->word;
    k.tecCurrentText = *current;
    k.vbias = valueOf(s.VBias);
    k.vbiasSet = valueOf(s.VBiasExp);
    k.vampPlus = valueOf(s.VAplus);
    k.vampPlusSet = valueOf(s.VAplusExp);
    k.vampMinus = valueOf(s.VAminus);
    k.vampMinusSet = valueOf(s.VAminusExp);
    k.temperature = valueOf(*temperature);
    k.tecCurrent = valueOf(*current);
    k.temperatureSet = setTemperature->value;
    k.ampsOn = yesWord(s.AmpsSupEn);
    k.biasOn = yesWord(s.BiasSupEn);
    k.lowPower = yesWord(s.LowPowerStat);
    k.tempOk = yesWord(s.TempOKStat);
    k.darkMode = notNoWord(s.DarkModeStat);
    k.autoMode = notNoWord(withoutTrailingLineFeed(s.AutoModeStat));
    return k;
}
