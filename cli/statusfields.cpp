/*
 * Turns a KitStatus into a flat list of named fields, each pairing the kit's trimmed text with the
 * value already read from it. The order in statusFields() is the column order, and statusKeys() is
 * drawn from that same list, so a field added there shows up in both.
 */
#include "statusfields.h"

#include <cstring>

namespace {

StatusField number(const char *key, const QString &kitText, std::optional<double> value)
{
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
    // An empty status will do, as the keys are fixed and do not depend on the values.
    for (const auto &field : statusFields(KitStatus{}))
        keys.push_back(field.key);
    return keys;
}

std::vector<StatusField> statusFields(const KitStatus &k)
{
    const QuickStatus &s = k.raw;
    return {
        number("vbias_V", s.VBias, k.vbias),
        number("vbias_set_V", s.VBiasExp, k.vbiasSet),
        number("vamp_plus_V", s.VAplus, k.vampPlus),
        number("vamp_plus_set_V", s.VAplusExp, k.vampPlusSet),
        number("vamp_minus_V", s.VAminus, k.vampMinus),
        number("vamp_minus_set_V", s.VAminusExp, k.vampMinusSet),
        flag("amps_on", s.AmpsSupEn, k.ampsOn),
        flag("bias_on", s.BiasSupEn, k.biasOn),
        flag("low_power", s.LowPowerStat, k.lowPower),
        flag("temp_ok", s.TempOKStat, k.tempOk),
        flag("dark_mode", s.DarkModeStat, k.darkMode),
        flag("auto_mode", s.AutoModeStat, k.autoMode),
        number("temp_C", k.temperatureText, k.temperature),
        number("temp_set_C", k.temperatureSetText, k.temperatureSet),
        number("tec_current_mA", k.tecCurrentText, k.tecCurrent),
    };
}

// Compares characters, not pointers. The result points into the caller's vector and is valid only
// as long as that is; an unknown key gives nullptr.
const StatusField *findField(const std::vector<StatusField> &fields, const char *key)
{
    for (const auto &field : fields)
        if (std::strcmp(field.key, key) == 0)
            return &field;
    return nullptr;
}
