/*
 * Turns one operator command into three things: the bytes for the kit, a yes or no on whether a
 * later status shows it taken, and the words for messages. Each method switches on the kind, set
 * points using m_value and switches m_on. Nothing is stored between calls, so the caller sends,
 * reads a status back and passes it in.
 */
#include "kitcommand.h"

#include "numbers.h"
#include "protocol.h"

namespace {

QByteArray onOff(bool on) { return on ? "1" : "0"; }

QString stateWords(const char *what, bool on)
{
    return QString::fromLatin1(what) + (on ? QStringLiteral(" on") : QStringLiteral(" off"));
}

QString setPointWords(const char *what, const QString &value, const char *unit)
{
    // The unit brings its own leading space and is read as UTF-8, since Latin-1 would split the
    // degree sign into two characters.
    return QString::fromLatin1(what) + QStringLiteral(" set point ") + value + QString::fromUtf8(unit);
}

} // namespace

QByteArray KitCommand::bytes() const
{
    switch (m_kind) {
    case Kind::VBiasSetpoint:
        return buildCommand(cmd::SetVBias, numberText(m_value));
    case Kind::TemperatureSetpoint:
        return buildCommand(cmd::SetTemperature, numberText(m_value));
    case Kind::BiasSupply:
        return buildCommand(cmd::BiasEnable, onOff(m_on));
    case Kind::AmpsSupply:
        return buildCommand(cmd::AmpsEnable, onOff(m_on));
    case Kind::DarkMode:
        return buildCommand(cmd::DarkMode, onOff(m_on));
    }
    return {};
}

bool KitCommand::takenBy(const KitStatus &s) const
{
    switch (m_kind) {
    case Kind::VBiasSetpoint:
        // A set point still moving, or one without a number, does not count even if the text would
        // match. Comparing at two decimals lets 28.5 sent match 28.50 reported, where comparing
        // doubles could fail on rounding.
        return !s.vbiasSetMoving && s.vbiasSet && twoDecimals(*s.vbiasSet) == twoDecimals(m_value);
    case Kind::TemperatureSetpoint:
        return !s.temperatureSetStale && twoDecimals(s.temperatureSet) == twoDecimals(m_value);
    case Kind::BiasSupply:
        return s.biasOn == m_on;
    case Kind::AmpsSupply:
        return s.ampsOn == m_on;
    case Kind::DarkMode:
        return s.darkMode == m_on;
    }
    return false;
}

QString KitCommand::asked() const
{
    switch (m_kind) {
    case Kind::VBiasSetpoint:
        return setPointWords("VBias", twoDecimals(m_value), " V");
    case Kind::TemperatureSetpoint:
        return setPointWords("temperature", twoDecimals(m_value), " \u00B0C");
    case Kind::BiasSupply:
        return stateWords("bias supply", m_on);
    case Kind::AmpsSupply:
        return stateWords("amplifier supply", m_on);
    case Kind::DarkMode:
        return stateWords("DarkMode", m_on);
    }
    return {};
}

QString KitCommand::reported(const KitStatus &s) const
{
    switch (m_kind) {
    case Kind::VBiasSetpoint:
        // Without a number to format, the kit's own text is quoted, trimmed.
        return setPointWords("VBias", s.vbiasSet ? twoDecimals(*s.vbiasSet) : s.raw.VBiasExp.trimmed(), " V");
    case Kind::TemperatureSetpoint:
        return setPointWords("temperature", twoDecimals(s.temperatureSet), " \u00B0C");
    case Kind::BiasSupply:
        return stateWords("bias supply", s.biasOn);
    case Kind::AmpsSupply:
        return stateWords("amplifier supply", s.ampsOn);
    case Kind::DarkMode:
        return stateWords("DarkMode", s.darkMode);
    }
    return {};
}
