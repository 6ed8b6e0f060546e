/*
 * Turns a KitStatus into one ordered list of named fields, each pairing the kit's text with the
 * value already read from it. The order in statusFields is the column order, and statusKeys takes
 * its names from that same list. Users look fields up by key through findField and so depend on no
 * position.
 */
#include "statusfields.h"

#include "runformat/runcolumns.h"

#include <cstring>

namespace {

StatusField number(const char *key, const QString &kitText, std::optional<double> value)
{
    // The text is kept when value is empty, so it can still be shown as sent.
    return {key, StatusField::Kind::Number, kitText.trimmed(), value};
}

StatusField flag(const char *key, const QString &kitText, bool on)
{
    return {key, StatusField::Kind::Flag, kitText.trimmed(), std::nullopt, on};
}

} // namespace

std::vector<const char *> statusKeys()
{
    std::vector<const char *> keys;
    // A default status is enough, since the keys do not depend on the values.
    for (const auto &field : statusFields(KitStatus{}))
        keys.push_back(field.key);
    return keys;
}

std::vector<StatusField> statusFields(const KitStatus &k)
{
    const QuickStatus &s = k.raw;
    return {
        number(runcolumns::VBIAS, s.VBias, k.vbias),
        number(runcolumns::VBIAS_SET, s.VBiasExp, k.vbiasSet),
        number(runcolumns::VAMP_PLUS, s.VAplus, k.vampPlus),
        number(runcolumns::VAMP_PLUS_SET, s.VAplusExp, k.vampPlusSet),
        number(runcolumns::VAMP_MINUS, s.VAminus, k.vampMinus),
        number(runcolumns::VAMP_MINUS_SET, s.VAminusExp, k.vampMinusSet),
        flag(runcolumns::AMPS_ON, s.AmpsSupEn, k.ampsOn),
        flag(runcolumns::BIAS_ON, s.BiasSupEn, k.biasOn),
        flag(runcolumns::LOW_POWER, s.LowPowerStat, k.lowPower),
        flag(runcolumns::TEMP_OK, s.TempOKStat, k.tempOk),
        flag(runcolumns::DARK_MODE, s.DarkModeStat, k.darkMode),
        flag(runcolumns::AUTO_MODE, s.AutoModeStat, k.autoMode),
        number(runcolumns::TEMP, k.temperatureText, k.temperature),
        number(runcolumns::TEMP_SET, k.temperatureSetText, k.temperatureSet),
        number(runcolumns::TEC_CURRENT, k.tecCurrentText, k.tecCurrent),
    };
}

const StatusField *findField(const std::vector<StatusField> &fields, const char *key)
{
    // Compares the characters, not the pointers. The result points into fields, so it is valid
    // only while that vector lives unchanged; an unknown key gives null.
    for (const auto &field : fields)
        if (std::strcmp(field.key, key) == 0)
            return &field;
    return nullptr;
}
