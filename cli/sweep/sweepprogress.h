#pragma once
// The live line of a sweep on a terminal: the point (its index as in the
// rows, and which of how many), its set point, the measured VBias and how
// long it has stayed within the tolerance.

#include "output/progress.h"
#include "sweepdriver.h"

class SweepProgressLine {
public:
    SweepProgressLine(Progress &progress, const sweep::SweepOptions &options)
        : m_progress(progress), m_options(options)
    {
    }

    void show(const sweep::SweepProgress &progress);

private:
    Progress &m_progress;
    const sweep::SweepOptions &m_options;
};
