#include "devicereadings.h"

#include "link/numbers.h"
#include "link/kitstatus.h"

#include <cmath>

namespace {

// The kit's own number forms: fixed, exactly so many decimals.
QString kitNumber(const std::optional<double> &value, int decimals)
{
    if (!value || !std::isfinite(*value))
        return QStringLiteral("nan");
    return decimals == 2 ? twoDecimals(*value) : QString::number(*value, 'f', decimals);
}

QString yesNo(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

bool allFlagsRead(const DeviceReadings &r)
{
    return r.ampsOn && r.biasOn && r.lowPower && r.tempOk && r.darkMode && r.autoMode;
}

Kit::Status lost(const DeviceReadings &readings)
{
    Kit::Status status;
    status.failedAt = Kit::Step::Query;
    status.portFailed = true;
    status.reason = readings.kitReached ? QStringLiteral("the device did not read its kit's flags")
                                        : QStringLiteral("the device does not reach its kit (state %1)").arg(readings.stateName);
    return status;
}

// The status line's fields and the TEC line, as the kit words them. The kit
// ends both lines with a line feed (the last field keeps it). The device's
// DarkMode is the kit's DarkMode word already (which 'Auto' mode sets too);
// StartDefStat is not a device's.
QuickStatus kitTexts(const DeviceReadings &r)
{
    QuickStatus q;
    q.VBias = kitNumber(r.vbias, 2);
    q.VBiasExp = kitNumber(r.vbiasSet, 2);
    q.VAplus = kitNumber(r.vampPlus, 2);
    q.VAplusExp = kitNumber(r.vampPlusSet, 2);
    q.VAminus = kitNumber(r.vampMinus, 2);
    q.VAminusExp = kitNumber(r.vampMinusSet, 2);
    q.AmpsSupEn = yesNo(*r.ampsOn);
    q.BiasSupEn = yesNo(*r.biasOn);
    q.LowPowerStat = yesNo(*r.lowPower);
    q.TempOKStat = yesNo(*r.tempOk);
    q.DarkModeStat = yesNo(*r.darkMode);
    q.StartDefStat = QStringLiteral("No");
    q.AutoModeStat = yesNo(*r.autoMode) + u'\n';
    q.TECStatus = QStringLiteral("TEC: OK: %1 C: %2 mA: Tset: %3 C\n")
                      .arg(kitNumber(r.temperature, 2), kitNumber(r.tecCurrent, 0), kitNumber(r.temperatureSet, 2));
    return q;
}

} // namespace

Kit::Status statusFromReadings(const DeviceReadings &readings)
{
    if (!readings.kitReached || !allFlagsRead(readings))
        return lost(readings);
    Kit::Status status;
    status.status = kitTexts(readings);
    status.kit = readKitStatus(*status.status);
    if (!status.kit) { // the texts above always read; kept for the rule's sake
        status.failedAt = Kit::Step::TecValues;
        return status;
    }
    status.kit->vbiasSetMoving = readings.vbiasSetMoving;
    return status;
}
