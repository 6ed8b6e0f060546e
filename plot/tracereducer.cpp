/*
 * Reduces each shown trace and keeps the result under a key, so that an unchanged request returns
 * at once. The result is a reference to the reducer's own storage, which a later call with another
 * key overwrites. For time runs the block summaries live longer than the result: new rows change
 * the key but not the generation, so the summaries are extended, not rebuilt.
 */
#include "tracereducer.h"

#include "plotrange.h"

#include <cmath>

const std::vector<RowBlock> *TraceReducer::blocksFor(const RunData &run, int column, const std::vector<double> &xs,
                                                     double maxStep)
{
    if (!m_summarise)
        return nullptr;
    if (m_blocksGeneration != run.generation || m_blockStep != maxStep || m_blocks.size() != run.columns.size()) {
        m_blocksGeneration = run.generation;
        m_blockStep = maxStep;
        m_blocks.assign(run.columns.size(), {});
    }
    std::vector<RowBlock> &own = m_blocks[std::size_t(column)];
    extendBlocks(xs, run.columns[std::size_t(column)].values, maxStep, own);
    return &own;
}

const std::vector<ReducedTrace> &TraceReducer::reduce(const RunData &run, const std::vector<TraceSpec> &traces,
                                                      double x0, double x1, int columns)
{
    Key key{run.generation, run.rows(), x0, x1, columns, {}};
    // A hidden trace holds its place as -1, so columns 2, 3, 5 with the middle one hidden give 2,
    // -1, 5, and switching a trace changes the key.
    for (const auto &t : traces)
        key.traceColumns.push_back(t.shown ? t.column : -1);
    if (m_valid && key == m_key)
        return m_reduced;

    // Declared outside the loop because xs may refer to it.
    std::vector<double> xStorage;
    const std::vector<double> &xs = xValues(run, xStorage);
    const double maxStep = gapStep(run);
    m_reduced.assign(traces.size(), {});
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceSpec &t = traces[i];
        if (!t.shown)
            continue;
        const std::vector<float> &ys = run.columns[std::size_t(t.column)].values;
        if (run.kind == RunKind::Sweep) {
            // Null means the next good row starts a new segment: 1, NaN, 2, 3 gives one of one
            // point and one of two.
            std::vector<QPointF> *segment = nullptr;
            for (std::size_t r = 0; r < run.rows(); ++r) {
                if (std::isnan(ys[r]) || std::isnan(xs[r])) {
                    segment = nullptr;
                    continue;
                }
                if (!segment)
                    segment = &m_reduced[i].segments.emplace_back();
                segment->emplace_back(xs[r], ys[r]);
            }
        } else {
            m_reduced[i] = reduceTrace(xs, ys, x0, x1, columns, maxStep, blocksFor(run, t.column, xs, maxStep));
        }
    }
    m_key = std::move(key);
    m_valid = true;
    return m_reduced;
}
