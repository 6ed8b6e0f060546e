/*
 * Derives the x axis from the run alone and keeps no state: set points where there is a sweep
 * axis, row times otherwise.
 */
#include "plotrange.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::pair<double, double> fullRange(const RunData &run)
{
    if (const RunColumn *axis = run.sweepAxis()) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (float v : axis->values)
            if (!std::isnan(v)) {
                lo = std::min(lo, double(v));
                hi = std::max(hi, double(v));
            }
        if (!(hi >= lo))
            return {0, 1};
        // A fortieth of the span goes on each side, at least 0.05: 20 to 30 becomes 19.75 to
        // 30.25, and a lone set point still gets a width.
        const double pad = std::max((hi - lo) / 40, 0.05);
        return {lo - pad, hi + pad};
    }
    if (run.rows() == 0)
        return {0, 1};
    if (run.rows() == 1)
        return {run.timeMs.front() - 30000, run.timeMs.front() + 30000};
    return {run.timeMs.front(), run.timeMs.back()};
}

const std::vector<double> &xValues(const RunData &run, std::vector<double> &storage)
{
    const RunColumn *axis = run.sweepAxis();
    if (!axis)
        return run.timeMs;
    // The reference returned is then to storage, so the caller must keep it alive.
    storage.assign(axis->values.begin(), axis->values.end());
    return storage;
}

double gapStep(const RunData &run)
{
    return run.kind == RunKind::Sweep ? 0 : GAP_STEPS * run.typicalStepMs();
}

std::size_t nearestRow(const std::vector<double> &xs, double x, bool sorted)
{
    if (!sorted) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < xs.size(); ++i)
            if (std::abs(xs[i] - x) < std::abs(xs[best] - x))
                best = i;
        return best;
    }
    const auto it = std::lower_bound(xs.begin(), xs.end(), x);
    std::size_t i = std::size_t(it - xs.begin());
    // Past the end the last row is taken, and a tie goes to the later row: between 10 and 20, 14
    // gives 10 but 15 gives 20.
    if (i == xs.size() || (i > 0 && x - xs[i - 1] < xs[i] - x))
        i = i == 0 ? 0 : i - 1;
    return i;
}
