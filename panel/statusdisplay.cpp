#include "statusdisplay.h"

#include "protocol.h"

#include <QLabel>
#include <QLineEdit>
#include <charconv>
#include <cmath>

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

QString twoDecimals(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

bool StatusDisplay::funShowQuickStatus(const QuickStatus &s)
{
    w.LblVBiasValue->setText(s.VBias);
    w.LblVBiasExpected->setText("/ " + s.VBiasExp);
    fillIfEmpty(w.InpNewVB, s.VBiasExp);
    w.LblBiasState->setText(s.BiasSupEn == u"Yes" ? "ON" : "OFF");
    w.LblAmpsState->setText(s.AmpsSupEn == u"Yes" ? "ON" : "OFF");
    w.LblVApValue->setText(s.VAplus);
    w.LblVApExpected->setText("/ " + s.VAplusExp);
    w.LblVAnValue->setText(s.VAminus);
    w.LblVAnExpected->setText("/ " + s.VAminusExp);
    w.LblDMState->setText(s.DarkModeStat == u"No" ? "OFF" : "ON");
    w.AutoModeIndicator->setText(withoutTrailingLineFeed(s.AutoModeStat) == u"No" ? " " : "in 'Auto'-mode");

    const auto temperature = takeTecTemp(s.TECStatus);
    if (!temperature)
        return false;
    w.LblCurrentTempValue->setText(*temperature + QString::fromUtf8(" \u00B0C"));

    const auto setTemperature = takeTecTempExp(s.TECStatus);
    if (!setTemperature)
        return false;
    w.LblCurrentTempExpected->setText("/ " + twoDecimals(setTemperature->value));
    fillIfEmpty(w.InpNewTemperature, setTemperature->word);

    const auto current = takeTecCurrent(s.TECStatus);
    if (!current)
        return false;
    w.LblCurrentValue->setText(*current);
    w.LblTempOKValue->setText(s.TempOKStat);
    w.LblLowPowerValue->setText(s.LowPowerStat == u"Yes" ? "USB" : "Full Power");
    w.LblLowPowerInfo->setText(w.LblLowPowerValue->text() == u"USB" ? "Limited TEC power" : "");
    return true;
}

void StatusDisplay::funStepBlinky()
{
    stepcounter = (stepcounter + 1) % 4;
    w.ActivityBlinky->setText(blinkenlights[stepcounter]);
}
