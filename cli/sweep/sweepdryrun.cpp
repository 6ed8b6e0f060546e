#include "sweepdryrun.h"

#include "link/biasramp.h"
#include "link/numbers.h"
#include "pointbias.h"
#include "sweepplan.h"

#include <cmath>

namespace sweep {

QString durationText(double seconds)
{
    if (seconds < 120)
        return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    // Rounding comes before the split, so a carry reaches the larger unit: 3599.6 s becomes 3600
    // and reads "1 h 0 min", not "59 min 60 s".
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    // Leftover seconds are dropped, not rounded: 10979 s gives 10979 / 3600 = 3 and 179 / 60 = 2,
    // so "3 h 2 min".
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

QString dryRunText(const SweepOptions &options, double celsius)
{
    const auto points = sweepPoints(options.from, options.to, options.step);
    // The set points: the points themselves, or their biases at celsius.
    std::vector<double> setPoints = points;
    std::vector<QString> clamps(points.size());
    if (options.compensation)
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto bias = pointBias(*options.compensation, points[i], celsius);
            if (const auto *point = std::get_if<PointBias>(&bias)) {
                setPoints[i] = point->bias;
                if (point->clamp != CompensationStep::Clamp::None)
                    clamps[i] = QStringLiteral("  (clamped: ") + clampText(*point) + QStringLiteral(")");
            }
        }
    const auto durations = sweepDurations(setPoints, options.maxRate, options.hold, COMMAND_PAUSE);
    const char *direction = options.to < options.from ? "down" : "up";
    const QString kind = options.compensation ? QStringLiteral("overvoltage ") : QString();
    QString text = points.size() == 1
                       ? QStringLiteral("1 %1point, %2").arg(kind, voltsText(options.from))
                       : QStringLiteral("%1 %2points from %3 %4 to %5 in steps of %6")
                             .arg(points.size())
                             .arg(kind, voltsText(options.from), QString::fromLatin1(direction), voltsText(options.to),
                                  voltsText(std::abs(options.step)));
    if (options.compensation)
        text += QStringLiteral(", with their biases Vbd(T) + Vov at %1 \u00B0C (each point's bias comes from the "
                               "temperature measured as it starts)")
                    .arg(QString::number(celsius, 'f', 2));
    text += QStringLiteral(":\n");
    for (std::size_t i = 0; i < points.size(); ++i)
        text += options.compensation
                    ? QStringLiteral("  %1  Vov %2  bias %3%4\n").arg(i, 5).arg(voltsText(points[i]), voltsText(setPoints[i]), clamps[i])
                    : QStringLiteral("  %1  %2\n").arg(i, 5).arg(voltsText(points[i]));
    text += QStringLiteral("ramps between the points: %1 (no faster than %2/s, one set point every %3 s)\n")
                .arg(durationText(durations.rampSeconds), voltsText(options.maxRate),
                     QString::number(rampStepInterval(options.maxRate)));
    text += QStringLiteral("at least %1 in all: those ramps and a hold of %2 at each point; the settling beyond "
                           "the hold%3 and the ramps from the kit's set point to %4 and back come on top\n")
                .arg(durationText(durations.atLeastSeconds), durationText(options.hold),
                     options.command.empty() ? QString() : QStringLiteral(", the command at each point"),
                     voltsText(setPoints.front()));
    text += QStringLiteral("a point that has not settled within %1 ends the sweep\n")
                .arg(durationText(settleTimeoutFor(options)));
    return text;
}

} // namespace sweep
