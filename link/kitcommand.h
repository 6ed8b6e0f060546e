#pragma once
// The operator's commands as values: the bytes that go to the kit and what
// the kit's quick status reports once it has taken the command. Every
// program that confirms a command by read-back reads the rule from here.

#include "kitstatus.h"

#include <QByteArray>
#include <QString>

class KitCommand {
public:
    enum class Kind { VBiasSetpoint, TemperatureSetpoint, BiasSupply, AmpsSupply, DarkMode };

    static KitCommand setVBias(double volts) { return {Kind::VBiasSetpoint, volts, false}; }
    static KitCommand setTemperature(double celsius) { return {Kind::TemperatureSetpoint, celsius, false}; }
    static KitCommand biasSupply(bool on) { return {Kind::BiasSupply, 0.0, on}; }
    static KitCommand ampsSupply(bool on) { return {Kind::AmpsSupply, 0.0, on}; }
    static KitCommand darkMode(bool on) { return {Kind::DarkMode, 0.0, on}; }

    Kind kind() const { return m_kind; }
    double value() const { return m_value; }
    bool on() const { return m_on; }

    // "PVB 28.5\n", "PBE 1\n", ...
    QByteArray bytes() const;
    // A set point is taken when the kit reports it at two decimals as sent;
    // a switch when the kit reports the state asked for.
    bool takenBy(const KitStatus &status) const;
    // What was asked, for messages: "VBias set point 28.50 V", "bias supply on".
    QString asked() const;
    // What the kit reports instead, in the same words: "VBias set point 27.00 V".
    QString reported(const KitStatus &status) const;

private:
    KitCommand(Kind kind, double value, bool on) : m_kind(kind), m_value(value), m_on(on) {}

    Kind m_kind;
    double m_value;
    bool m_on;
};
