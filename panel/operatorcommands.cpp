#include "operatorcommands.h"

#include "link/entrynumber.h"
#include "handlerreport.h"
#include "link/kitlimits.h"

#include <QLineEdit>

void OperatorCommands::setPoint(const char *handler, QLineEdit *entry, KitCommand (*command)(double),
                                const Range &range)
{
    const QString text = entry->text();
    const auto value = ParseEntryNumber(text);
    // A refused entry changes nothing; one line on standard error says why.
    if (!value)
        return reportHandlerFailure(handler, entry->objectName() + ": refused \"" + text + "\": not a number");
    m_append(command(ClampNumber(*value, range.min, range.max)).bytes());
}

void OperatorCommands::funSetVB()
{
    setPoint("funSetVB", m_widgets.InpNewVB, KitCommand::setVBias, KitLimits::VBIAS);
}

void OperatorCommands::funSetTemp()
{
    setPoint("funSetTemp", m_widgets.InpNewTemperature, KitCommand::setTemperature, KitLimits::TEMPERATURE);
}

// A switch that is on is switched off; off, or not yet reported, on.
void OperatorCommands::funToggleBias()
{
    m_append(KitCommand::biasSupply(!m_shown.bias).bytes());
}

void OperatorCommands::funToggleAmpSupply()
{
    m_append(KitCommand::ampsSupply(!m_shown.amps).bytes());
}

void OperatorCommands::funToggleDarkMode()
{
    m_append(KitCommand::darkMode(!m_shown.darkMode).bytes());
}
