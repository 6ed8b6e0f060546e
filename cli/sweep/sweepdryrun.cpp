#include "sweepdryrun.h"

#include "biasramp.h"
#include "sweepplan.h"
#include "volts.h"

#include <cmath>

namespace sweep {

QString durationText(double seconds)
{
    if (seconds < 120)
        return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
}

QString dryRunText(const SweepOptions &options)
{
    const auto points = sweepPoints(options.from, options.to, options.step);
    const auto durations = sweepDurations(points, options.maxRate, options.hold, COMMAND_PAUSE);
    const char *direction = options.to < options.from ? "down" : "up";
    QString text = points.size() == 1
                       ? QStringLiteral("1 point, %1:\n").arg(volts(options.from))
                       : QStringLiteral("%1 points from %2 %3 to %4 in steps of %5:\n")
                             .arg(points.size())
                             .arg(volts(options.from), QString::fromLatin1(direction), volts(options.to),
                                  volts(std::abs(options.step)));
    for (std::size_t i = 0; i < points.size(); ++i)
        text += QStringLiteral("  %1  %2\n").arg(i, 5).arg(volts(points[i]));
    text += QStringLiteral("ramps between the points: %1 (no faster than %2/s, one set point every %3 s)\n")
                .arg(durationText(durations.rampSeconds), volts(options.maxRate),
                     QString::number(rampStepInterval(options.maxRate)));
    text += QStringLiteral("at least %1 in all: those ramps and a hold of %2 at each point; the settling beyond "
                           "the hold%3 and the ramps from the kit's set point to %4 and back come on top\n")
                .arg(durationText(durations.atLeastSeconds), durationText(options.hold),
                     options.command.empty() ? QString() : QStringLiteral(", the command at each point"),
                     volts(options.from));
    text += QStringLiteral("a point that has not settled within %1 ends the sweep\n")
                .arg(durationText(settleTimeoutFor(options)));
    return text;
}

} // namespace sweep
