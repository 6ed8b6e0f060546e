#include "operatorcommands.h"

#include "entrynumber.h"
#include "handlerreport.h"
#include "numbers.h"
#include "protocol.h"

#include <QLabel>
#include <QLineEdit>

namespace {

QByteArray switchArgument(const QLabel *state)
{
    return state->text() == u"ON" ? "0" : "1";
}

} // namespace

void OperatorCommands::setPoint(const char *handler, QLineEdit *entry, const char *command, double minValue,
                                double maxValue)
{
    const QString text = entry->text();
    const auto value = ParseEntryNumber(text);
    // A refused entry changes nothing; one line on standard error says why.
    if (!value)
        return reportHandlerFailure(handler, entry->objectName() + ": refused \"" + text + "\": not a number");
    m_append(buildCommand(command, numberText(ClampNumber(*value, minValue, maxValue))));
}

void OperatorCommands::funSetVB()
{
    setPoint("funSetVB", m_widgets.InpNewVB, cmd::SetVBias, VBIAS_MIN, VBIAS_MAX);
}

void OperatorCommands::funSetTemp()
{
    setPoint("funSetTemp", m_widgets.InpNewTemperature, cmd::SetTemperature, TEMP_MIN, TEMP_MAX);
}

void OperatorCommands::funToggleBias()
{
    m_append(buildCommand(cmd::BiasEnable, switchArgument(m_widgets.LblBiasState)));
}

void OperatorCommands::funToggleAmpSupply()
{
    m_append(buildCommand(cmd::AmpsEnable, switchArgument(m_widgets.LblAmpsState)));
}

void OperatorCommands::funToggleDarkMode()
{
    m_append(buildCommand(cmd::DarkMode, switchArgument(m_widgets.LblDMState)));
}
