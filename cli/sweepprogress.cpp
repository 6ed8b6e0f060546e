/*
 * Builds a sweep's live line from each progress state and times for itself how long the readings
 * have stayed within the tolerance. That time lives in m_insideSince between calls, so show()
 * clears it when the point changes and asks settledFor() only while settling with a reading at
 * hand.
 */
#include "sweepprogress.h"

#include "volts.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

std::string volts(double value) { return sweep::volts(value).toStdString(); }

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

// Counts from the first call that finds the reading inside, which therefore gives 0.0; a reading
// outside clears the start. Needs progress.last to be set.
double SweepProgressLine::settledFor(const sweep::SweepProgress &progress)
{
    const auto now = std::chrono::steady_clock::now();
    const auto &last = *progress.last;
    // A reading without a bias value counts as outside. With set point 28.5 and tolerance 0.01,
    // 28.495 is inside and 28.52 is not.
    const bool inside = last.vbias && std::abs(*last.vbias - progress.setPoint) <= m_options.settleTolerance
                        && (!m_options.requireTempOk || last.tempOk);
    if (!inside)
        m_insideSince.reset();
    else if (!m_insideSince)
        m_insideSince = now;
    return m_insideSince ? std::chrono::duration<double>(now - *m_insideSince).count() : 0.0;
}

void SweepProgressLine::show(const sweep::SweepProgress &progress)
{
    using Phase = sweep::SweepProgress::Phase;
    if (progress.phase == Phase::Restoring) {
        m_progress.update("restoring the bias set point to " + volts(progress.setPoint) + " at no more than "
                          + volts(m_options.maxRate) + "/s");
        return;
    }
    // Without this a new point would start with the time of the one before. m_point begins at -1,
    // so point 0 counts as new too.
    if (progress.point != m_point) {
        m_point = progress.point;
        m_insideSince.reset();
    }
    std::string text = "point " + std::to_string(progress.point) + " (" + std::to_string(progress.point + 1) + " of "
                       + std::to_string(progress.points) + "): set " + volts(progress.setPoint);
    if (progress.last) {
        text += ", measured " + progress.last->status.VBias.toStdString() + " V";
        if (m_options.requireTempOk)
            text += ", TempOK " + progress.last->status.TempOKStat.toStdString();
    }
    switch (progress.phase) {
    case Phase::Ramping:
        text += ", ramping";
        break;
    case Phase::Settling:
        if (progress.last)
            text += ", settled for " + seconds(settledFor(progress)) + " of " + seconds(m_options.hold) + " s";
        break;
    case Phase::RunningCommand:
        text += ", running the command";
        break;
    case Phase::Written:
        text += ", row written";
        break;
    case Phase::Restoring:
        break;
    }
    m_progress.update(text);
    // What the command prints starts on a line of its own.
    if (progress.phase == Phase::RunningCommand)
        m_progress.finish();
}
