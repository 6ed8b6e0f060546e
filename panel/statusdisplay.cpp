#include "statusdisplay.h"

#include "link/numbers.h"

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

} // namespace

// One status as the panel draws it: its texts, its flags by the kit's Yes/No
// rules and the three TEC values, each missing from the first one that could
// not be taken.
struct StatusDisplay::Drawn {
    const QuickStatus &raw;
    SwitchStates switches;
    bool autoMode = false;
    bool lowPower = false;
    std::optional<QString> temperature;
    std::optional<TecTempExp> setTemperature;
    std::optional<QString> current;
};

bool StatusDisplay::funShowQuickStatus(const KitStatus &k)
{
    return draw({k.raw, {k.biasOn, k.ampsOn, k.darkMode}, k.autoMode, k.lowPower, k.temperatureText,
                 TecTempExp{k.temperatureSetText, k.temperatureSet}, k.tecCurrentText});
}

bool StatusDisplay::funShowQuickStatus(const QuickStatus &s)
{
    // Not judged whole by the link: the drawing stops at the first TEC value
    // that cannot be taken.
    const StatusFlags flags = readStatusFlags(s);
    const TecValues tec = readTecValues(s.TECStatus);
    return draw({s, switchStatesOf(flags), flags.autoMode, flags.lowPower, tec.temperature, tec.setTemperature,
                 tec.current});
}

bool StatusDisplay::draw(const Drawn &d)
{
    const QuickStatus &s = d.raw;
    // The three switch labels come before any step that can fail.
    m_switches = d.switches;
    m_widgets.LblVBiasValue->setText(s.VBias);
    m_widgets.LblVBiasExpected->setText("/ " + s.VBiasExp);
    fillIfEmpty(m_widgets.InpNewVB, s.VBiasExp);
    m_widgets.LblBiasState->setText(d.switches.bias ? "ON" : "OFF");
    m_widgets.LblAmpsState->setText(d.switches.amps ? "ON" : "OFF");
    m_widgets.LblVApValue->setText(s.VAplus);
    m_widgets.LblVApExpected->setText("/ " + s.VAplusExp);
    m_widgets.LblVAnValue->setText(s.VAminus);
    m_widgets.LblVAnExpected->setText("/ " + s.VAminusExp);
    m_widgets.LblDMState->setText(d.switches.darkMode ? "ON" : "OFF");
    m_widgets.AutoModeIndicator->setText(d.autoMode ? "in 'Auto'-mode" : " ");

    if (!d.temperature)
        return false;
    m_widgets.LblCurrentTempValue->setText(*d.temperature + QString::fromUtf8(" \u00B0C"));

    if (!d.setTemperature)
        return false;
    m_widgets.LblCurrentTempExpected->setText("/ " + twoDecimals(d.setTemperature->value));
    fillIfEmpty(m_widgets.InpNewTemperature, d.setTemperature->word);

    if (!d.current)
        return false;
    m_widgets.LblCurrentValue->setText(*d.current);
    m_widgets.LblTempOKValue->setText(s.TempOKStat);
    m_widgets.LblLowPowerValue->setText(d.lowPower ? "USB" : "Full Power");
    m_widgets.LblLowPowerInfo->setText(m_widgets.LblLowPowerValue->text() == u"USB" ? "Limited TEC power" : "");
    return true;
}

void StatusDisplay::funStepBlinky()
{
    stepcounter = (stepcounter + 1) % 4;
    m_widgets.ActivityBlinky->setText(blinkenlights[stepcounter]);
}
