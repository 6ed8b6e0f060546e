#pragma once
// The live line of a sweep on a terminal: the point (its index as in the
// rows, and which of how many), its set point, the measured VBias and how
// long it has stayed within the tolerance.

#include "progress.h"
#include "sweepdriver.h"

#include <optional>

class SweepProgressLine {
public:
    SweepProgressLine(Progress &progress, const sweep::SweepOptions &options)
        : m_progress(progress), m_options(options)
    {
    }

    void show(const sweep::SweepProgress &progress);

private:
    // Seconds the point has been within the tolerance (and TempOK when
    // required); the engine's own detector decides, this is for the eye.
    double settledFor(const sweep::SweepProgress &progress);

    Progress &m_progress;
    const sweep::SweepOptions &m_options;
    int m_point = -1;
    std::optional<std::chrono::steady_clock::time_point> m_insideSince;
};
