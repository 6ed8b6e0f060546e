/*
 * Fits one scale per axis plan, in the plans' order. For each plan it gathers the lowest and
 * highest shown value of the traces whose axis key matches, then pads that span and applies the
 * plan's fixed range and the view's zoom. The extremes normally come from the reduced segments,
 * but a trace marked for it is measured on the run's own rows, limited to those a track followed.
 * An empty span is held as lo above hi throughout, which is how both the helper and the main loop
 * tell that nothing was found.
 */
#include "scalefit.h"

#include "plotrange.h"
#include "runformat/runcolumns.h"
#include "ticks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Rows within x0..x1 whose value the scale cannot show.
long long rowsLeftOut(const RunData &run, const TraceSpec &t, const ValueScale &s, double x0, double x1)
{
    std::vector<double> storage;
    const std::vector<double> &xs = xValues(run, storage);
    const std::vector<float> &ys = run.columns[std::size_t(t.column)].values;
    // A sweep's bias need not rise from row to row, so all its rows are looked at. Other runs are
    // narrowed first, and the x test in the loop decides which rows count in either case.
    const auto [begin, end] = run.kind == RunKind::Sweep ? std::pair<std::size_t, std::size_t>(0, run.rows())
                                                         : rowsAround(xs, x0, x1);
    long long n = 0;
    for (std::size_t r = begin; r < end; ++r)
        n += xs[r] >= x0 && xs[r] <= x1 && !std::isnan(ys[r]) && !s.shows(t.shownValue(ys[r]));
    return n;
}

// The extremes of a trace over the rows within x0..x1 a track followed on:
// "followed" or "unchanged", leaving out a row before track sent anything
// (its set point is still the one the kit had). Empty when there are none.
std::optional<std::pair<double, double>> followedExtremes(const RunData &run, const TraceSpec &t, double x0, double x1)
{
    const RunColumn *action = run.column(QString::fromLatin1(runcolumns::ACTION));
    // Without a text action column there is nothing to select by, and the caller falls back to the
    // reduced segments.
    if (!action || !action->text)
        return std::nullopt;
    const RunColumn *sent = run.column(QString::fromLatin1(runcolumns::SENT));
    // A text column's values are indexes into its words. indexOf gives -1 for a word that never
    // occurs, hence the >= 0 tests below.
    const int followed = int(action->words.indexOf(QStringLiteral("followed")));
    const int unchanged = int(action->words.indexOf(QStringLiteral("unchanged")));
    const std::vector<float> &ys = run.columns[std::size_t(t.column)].values;
    const auto [begin, end] = rowsAround(run.timeMs, x0, x1);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t r = begin; r < end; ++r) {
        const float word = action->values[r];
        // The missing sent time rules out only "followed" rows; an "unchanged" row counts whatever
        // its sent value.
        const bool follows = (word == float(followed) && followed >= 0 && !(sent && std::isnan(sent->values[r])))
                             || (word == float(unchanged) && unchanged >= 0);
        if (!follows || std::isnan(ys[r]) || !(run.timeMs[r] >= x0 && run.timeMs[r] <= x1))
            continue;
        lo = std::min(lo, t.shownValue(ys[r]));
        hi = std::max(hi, t.shownValue(ys[r]));
    }
    if (!(hi >= lo))
        return std::nullopt;
    return std::pair(lo, hi);
}

} // namespace

std::vector<FittedScale> fitScales(const RunData &run, const std::vector<AxisPlan> &plans, const std::vector<TraceSpec> &traces,
                                   const std::vector<ReducedTrace> &reduced, const PlotView &view,
                                   const PlotGeometry &g)
{
    std::vector<FittedScale> fitted;
    for (const AxisPlan &plan : plans) {
        FittedScale f;
        ValueScale &s = f.scale;
        s.key = plan.key;
        s.panel = g.panels[std::size_t(plan.panel)];
        s.left = plan.left;
        s.log = plan.log;
        s.axisWidth = plan.left ? g.leftAxis : g.rightAxis;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t i = 0; i < traces.size(); ++i) {
            const TraceSpec &t = traces[i];
            if (!t.shown || axisKey(t) != plan.key)
                continue;
            if (s.log)
                f.leftOut += rowsLeftOut(run, t, s, g.x0, g.x1);
            // When followed rows exist, they alone set this trace's share of the range and its
            // segments are skipped.
            if (const auto followed = t.fitsFollowedRows && !s.log && run.kind != RunKind::Sweep
                                          ? followedExtremes(run, t, g.x0, g.x1)
                                          : std::nullopt) {
                lo = std::min(lo, followed->first);
                hi = std::max(hi, followed->second);
                continue;
            }
            // reduced runs parallel to traces, so both must keep the same order.
            for (const auto &segment : reduced[i].segments)
                for (const QPointF &pt : segment) {
                    if (!(pt.x() >= g.x0 && pt.x() <= g.x1))
                        continue;
                    const double v = t.shownValue(pt.y());
                    if (!s.shows(v))
                        continue;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        }
        if (s.log) {
            if (!(hi >= lo))
                lo = 1, hi = 10;
            std::tie(s.lo, s.hi) = paddedLogRange(lo, hi);
        } else {
            if (!(hi >= lo))
                lo = 0, hi = 1;
            std::tie(s.lo, s.hi) = paddedRange(lo, hi);
            // Joined after the padding, so these limits get no margin of their own: -0.05..1.05
            // with 0..2 always shown becomes -0.05..2.
            if (plan.alwaysShown)
                std::tie(s.lo, s.hi) = std::pair(std::min(s.lo, plan.alwaysShown->first),
                                                 std::max(s.hi, plan.alwaysShown->second));
        }
        // A zoom replaces the fitted range unpadded. An empty or inverted one is ignored, as is
        // one that starts at 0 or below on a log scale.
        if (const auto zoom = view.yRanges.find(plan.key); zoom != view.yRanges.end()
            && zoom->second.second > zoom->second.first && (!s.log || zoom->second.first > 0))
            std::tie(s.lo, s.hi) = zoom->second;
        fitted.push_back(f);
    }
    return fitted;
}
