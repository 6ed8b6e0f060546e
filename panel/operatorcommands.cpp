#include "operatorcommands.h"

#include "entrynumber.h"
#include "numbers.h"
#include "protocol.h"

#include <QLabel>
#include <QLineEdit>
#include <QTextStream>

namespace {

// A refused entry changes nothing; one line on standard error says why.
void reportRefusal(const QLineEdit *entry, const QString &text)
{
    QTextStream(stderr) << "evalkit-panel: " << entry->objectName() << ": refused \"" << text
                        << "\": not a number" << Qt::endl;
}

QByteArray switchArgument(const QLabel *state)
{
    return state->text() == u"ON" ? "0" : "1";
}

} // namespace

void OperatorCommands::setPoint(QLineEdit *entry, const char *command, double minValue, double maxValue)
{
    const QString text = entry->text();
    const auto value = ParseEntryNumber(text);
    if (!value)
        return reportRefusal(entry, text);
    m_append(buildCommand(command, numberText(ClampNumber(*value, minValue, maxValue))));
}

void OperatorCommands::funSetVB()
{
    setPoint(w.InpNewVB, cmd::SetVBias, VBIAS_MIN, VBIAS_MAX);
}

void OperatorCommands::funSetTemp()
{
    setPoint(w.InpNewTemperature, cmd::SetTemperature, TEMP_MIN, TEMP_MAX);
}

void OperatorCommands::funToggleBias()
{
    m_append(buildCommand(cmd::BiasEnable, switchArgument(w.LblBiasState)));
}

void OperatorCommands::funToggleAmpSupply()
{
    m_append(buildCommand(cmd::AmpsEnable, switchArgument(w.LblAmpsState)));
}

void OperatorCommands::funToggleDarkMode()
{
    m_append(buildCommand(cmd::DarkMode, switchArgument(w.LblDMState)));
}
