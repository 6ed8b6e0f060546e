#include "statusfields.h"

#include "kitstatus.h"
#include "numbers.h"
#include "protocol.h"

#include <cstring>

namespace {

StatusField number(const char *key, const QString &kitText)
{
    const QString text = kitText.trimmed();
    return {key, StatusField::Kind::Number, text, readNumber(text, NanWords::Accept)};
}

StatusField flag(const char *key, const QString &kitText, bool on)
{
    return {key, StatusField::Kind::Flag, kitText.trimmed(), std::nullopt, on};
}

QString orEmpty(const std::optional<QString> &word) { return word.value_or(QString()); }

} // namespace

std::vector<const char *> statusKeys()
{
    std::vector<const char *> keys;
    for (const auto &field : statusFields(QuickStatus{}))
        keys.push_back(field.key);
    return keys;
}

std::vector<StatusField> statusFields(const QuickStatus &s)
{
    QString autoMode = s.AutoModeStat;
    if (autoMode.endsWith(u'\n'))
        autoMode.chop(1);
    const auto setTemperature = takeTecTempExp(s.TECStatus);
    return {
        number("vbias_V", s.VBias),
        number("vbias_set_V", s.VBiasExp),
        number("vamp_plus_V", s.VAplus),
        number("vamp_plus_set_V", s.VAplusExp),
        number("vamp_minus_V", s.VAminus),
        number("vamp_minus_set_V", s.VAminusExp),
        flag("amps_on", s.AmpsSupEn, yesWord(s.AmpsSupEn)),
        flag("bias_on", s.BiasSupEn, yesWord(s.BiasSupEn)),
        flag("low_power", s.LowPowerStat, yesWord(s.LowPowerStat)),
        flag("temp_ok", s.TempOKStat, yesWord(s.TempOKStat)),
        flag("dark_mode", s.DarkModeStat, notNoWord(s.DarkModeStat)),
        flag("auto_mode", autoMode, notNoWord(autoMode)),
        number("temp_C", orEmpty(takeTecTemp(s.TECStatus))),
        number("temp_set_C", setTemperature ? setTemperature->word : QString()),
        number("tec_current_mA", orEmpty(takeTecCurrent(s.TECStatus))),
    };
}

const StatusField *findField(const std::vector<StatusField> &fields, const char *key)
{
    for (const auto &field : fields)
        if (std::strcmp(field.key, key) == 0)
            return &field;
    return nullptr;
}
