#pragma once
// The shown traces of a run reduced to the plot's pixel columns (reduction.h),
// kept for the next paint of the same run: a paint that only moves the
// crosshair or a zoom box reduces nothing, and the block summaries of each
// column make a reduction of many rows quick as the run grows. The window
// owns one; a picture uses one for a single paint. Keyed by the run's
// generation (a run read again is a new generation, even in the same memory),
// its rows, the x range, the width and the traces shown.

#include "reduction.h"
#include "rundata.h"
#include "traces.h"

#include <cstdint>
#include <vector>

class TraceReducer {
public:
    // summarise: keep block summaries for the next paint (false for a single paint).
    explicit TraceReducer(bool summarise = true) : m_summarise(summarise) {}

    // One ReducedTrace per trace, empty for a trace not shown. A sweep's
    // points are kept as they are (a sweep has few), cut where a value is missing.
    const std::vector<ReducedTrace> &reduce(const RunData &run, const std::vector<TraceSpec> &traces, double x0,
                                            double x1, int columns);

private:
    struct Key {
        std::uint64_t generation = 0;
        std::size_t rows = 0;
        double x0 = 0, x1 = 0;
        int columns = 0;
        std::vector<int> traceColumns;
        bool operator==(const Key &o) const
        {
            return generation == o.generation && rows == o.rows && x0 == o.x0 && x1 == o.x1 && columns == o.columns
                   && traceColumns == o.traceColumns;
        }
    };
    const std::vector<RowBlock> *blocksFor(const RunData &run, int column, const std::vector<double> &xs,
                                           double maxStep);

    bool m_summarise;
    bool m_valid = false;
    Key m_key;
    std::vector<ReducedTrace> m_reduced;
    // Block summaries per column of the run, for one generation and gap step.
    std::uint64_t m_blocksGeneration = 0;
    double m_blockStep = -1;
    std::vector<std::vector<RowBlock>> m_blocks;
};
