/*
 * Decides whether a client's request may go to the kit: each check gives back nothing when it may,
 * or a sentence for the client when it may not. The ramp rate and the interlock's delay go through
 * the same range check as a set point, so their refusals read alike. The rise check judges a
 * snapshot of the kit instead of a number.
 */
#include "requestchecks.h"

#include "kitservice.h"

#include <cmath>

namespace {

QString number(double value) { return QString::number(value, 'g', 10); }

} // namespace

std::optional<QString> setPointProblem(const QString &what, double value, Range range, const QString &unit)
{
    // NaN gets a sentence of its own, before the range is asked and its limits are quoted.
    if (std::isnan(value))
        return QStringLiteral("The %1 must be a number, not NaN.").arg(what);
    // The unit is the fourth argument but stands twice in the sentence.
    if (!range.contains(value))
        return QStringLiteral("The %1 %2 %4 is outside %3 to %5 %4.")
            .arg(what, number(value), number(range.min), unit, number(range.max));
    return std::nullopt;
}

std::optional<QString> rampRateProblem(double voltsPerSecond)
{
    return setPointProblem(QStringLiteral("ramp rate"), voltsPerSecond, KitLimits::RAMP_RATE,
                           QStringLiteral("V/s"));
}

std::optional<QString> tempLossOffDelayProblem(double seconds)
{
    return setPointProblem(QStringLiteral("TempOK interlock's delay"), seconds, KitServiceLimits::TEMP_LOSS_OFF_DELAY,
                           QStringLiteral("s"));
}

std::optional<QString> riseAfterInterlockProblem(const KitSnapshot &snapshot, const QString &what)
{
    // A missing status counts like TempOK No: after an interlock Off the rise stays refused until
    // a reading says Yes.
    if (snapshot.interlock.isEmpty() || (snapshot.status && snapshot.status->tempOk))
        return std::nullopt;
    return QStringLiteral("%1 is refused: the TempOK interlock switched the bias supply off and TempOK is still No, "
                          "so the next bias On would apply a higher VBias set point at once. Wait until TempOK is "
                          "Yes.").arg(what);
}

std::optional<QString> pollPeriodProblem(std::chrono::milliseconds period)
{
    if (period < KitServiceLimits::MIN_POLL_PERIOD || period > KitServiceLimits::MAX_POLL_PERIOD)
        return QStringLiteral("The poll period %1 ms is outside %2 to %3 ms.")
            .arg(period.count())
            .arg(KitServiceLimits::MIN_POLL_PERIOD.count())
            .arg(KitServiceLimits::MAX_POLL_PERIOD.count());
    return std::nullopt;
}
