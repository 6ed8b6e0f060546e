#include "operatorcommands.h"

#include "entrynumber.h"
#include "handlerreport.h"
#include "kitlimits.h"
#include "numbers.h"
#include "protocol.h"

#include <QLineEdit>

namespace {

// A switch that is on is switched off; off, or not yet reported, on.
QByteArray switchArgument(bool on)
{
    return on ? "0" : "1";
}

} // namespace

void OperatorCommands::setPoint(const char *handler, QLineEdit *entry, const char *command, const Range &range)
{
    const QString text = entry->text();
    const auto value = ParseEntryNumber(text);
    // A refused entry changes nothing; one line on standard error says why.
    if (!value)
        return reportHandlerFailure(handler, entry->objectName() + ": refused \"" + text + "\": not a number");
    m_append(buildCommand(command, numberText(ClampNumber(*value, range.min, range.max))));
}

void OperatorCommands::funSetVB()
{
    setPoint("funSetVB", m_widgets.InpNewVB, cmd::SetVBias, KitLimits::VBIAS);
}

void OperatorCommands::funSetTemp()
{
    setPoint("funSetTemp", m_widgets.InpNewTemperature, cmd::SetTemperature, KitLimits::TEMPERATURE);
}

void OperatorCommands::funToggleBias()
{
    m_append(buildCommand(cmd::BiasEnable, switchArgument(m_shown.bias)));
}

void OperatorCommands::funToggleAmpSupply()
{
    m_append(buildCommand(cmd::AmpsEnable, switchArgument(m_shown.amps)));
}

void OperatorCommands::funToggleDarkMode()
{
    m_append(buildCommand(cmd::DarkMode, switchArgument(m_shown.darkMode)));
}
