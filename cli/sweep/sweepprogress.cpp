/*
 * Builds the text of a sweep's live line from one progress state and hands it to Progress.
 * Restoring has a line of its own; the other phases share a start made of the point, its set point
 * and, once there is a reading, the measured bias, and then add their own ending.
 */
#include "sweepprogress.h"

#include "output/words.h"

#include <cstdio>
#include <string>

namespace {


std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

void SweepProgressLine::show(const sweep::SweepProgress &progress)
{
    using Phase = sweep::SweepProgress::Phase;
    if (progress.phase == Phase::Restoring) {
        m_progress.update("restoring the bias set point to " + voltsWords(progress.setPoint) + " at no more than "
                          + voltsWords(m_options.maxRate) + "/s");
        return;
    }
    // The index counts from 0 and the place from 1: the first of 11 points reads "point 0 (1 of
    // 11)".
    std::string text = "point " + std::to_string(progress.point) + " (" + std::to_string(progress.point + 1) + " of "
                       + std::to_string(progress.points) + "): set " + voltsWords(progress.setPoint);
    if (progress.last) {
        text += ", measured " + progress.last->status.raw.VBias.toStdString() + " V";
        if (m_options.requireTempOk)
            text += ", TempOK " + progress.last->status.raw.TempOKStat.toStdString();
    }
    switch (progress.phase) {
    case Phase::Ramping:
        text += ", ramping";
        break;
    case Phase::Settling:
        if (progress.last)
            text += ", settled for " + seconds(progress.settledFor) + " of " + seconds(m_options.hold) + " s";
        break;
    case Phase::RunningCommand:
        text += ", running the command";
        break;
    case Phase::Written:
        text += ", row written";
        break;
    // Already handled by the early return above.
    case Phase::Restoring:
        break;
    }
    m_progress.update(text);
    // What the command prints starts on a line of its own.
    if (progress.phase == Phase::RunningCommand)
        m_progress.finish();
}
