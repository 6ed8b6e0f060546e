#include "statusdisplay.h"

#include "numbers.h"
#include "protocol.h"

#include <QLabel>
#include <QLineEdit>

namespace {

const char *const blinkenlights[4] = {"|", "/", "-", "\\"};

// Fills an entry only while it is empty; test and fill happen in one go on
// the GUI thread, so nothing typed can fall between them. An entry with the
// keyboard focus is the operator's: emptied, it is about to take a new value.
void fillIfEmpty(QLineEdit *entry, const QString &text)
{
    if (entry->text().isEmpty() && !entry->hasFocus())
        entry->insert(text);
}

QString withoutTrailingLineFeed(const QString &text)
{
    return text.endsWith(u'\n') ? text.chopped(1) : text;
}

} // namespace

bool StatusDisplay::funShowQuickStatus(const QuickStatus &s)
{
    // The three switch labels come before any step that can fail.
    m_switches = switchStatesOf(s);
    m_widgets.LblVBiasValue->setText(s.VBias);
    m_widgets.LblVBiasExpected->setText("/ " + s.VBiasExp);
    fillIfEmpty(m_widgets.InpNewVB, s.VBiasExp);
    m_widgets.LblBiasState->setText(m_switches.bias ? "ON" : "OFF");
    m_widgets.LblAmpsState->setText(m_switches.amps ? "ON" : "OFF");
    m_widgets.LblVApValue->setText(s.VAplus);
    m_widgets.LblVApExpected->setText("/ " + s.VAplusExp);
    m_widgets.LblVAnValue->setText(s.VAminus);
    m_widgets.LblVAnExpected->setText("/ " + s.VAminusExp);
    m_widgets.LblDMState->setText(m_switches.darkMode ? "ON" : "OFF");
    m_widgets.AutoModeIndicator->setText(notNoWord(withoutTrailingLineFeed(s.AutoModeStat)) ? "in 'Auto'-mode" : " ");

    const auto temperature = takeTecTemp(s.TECStatus);
    if (!temperature)
        return false;
    m_widgets.LblCurrentTempValue->setText(*temperature + QString::fromUtf8(" \u00B0C"));

    const auto setTemperature = takeTecTempExp(s.TECStatus);
    if (!setTemperature)
        return false;
    m_widgets.LblCurrentTempExpected->setText("/ " + twoDecimals(setTemperature->value));
    fillIfEmpty(m_widgets.InpNewTemperature, setTemperature->word);

    const auto current = takeTecCurrent(s.TECStatus);
    if (!current)
        return false;
    m_widgets.LblCurrentValue->setText(*current);
    m_widgets.LblTempOKValue->setText(s.TempOKStat);
    m_widgets.LblLowPowerValue->setText(yesWord(s.LowPowerStat) ? "USB" : "Full Power");
    m_widgets.LblLowPowerInfo->setText(m_widgets.LblLowPowerValue->text() == u"USB" ? "Limited TEC power" : "");
    return true;
}

void StatusDisplay::funStepBlinky()
{
    stepcounter = (stepcounter + 1) % 4;
    m_widgets.ActivityBlinky->setText(blinkenlights[stepcounter]);
}
