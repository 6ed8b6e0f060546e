#pragma once
// A trace reduced to what a pixel column can show: in every column the first,
// the lowest, the highest and the last value (in the order they came), so
// that no peak is lost however many rows share the column, and a line drawn
// through the points looks as the full trace does. A missing value, or a step
// between rows longer than maxStep, ends a segment: the line has a gap there.

#include <QPointF>
#include <cstdint>
#include <vector>

struct ReducedTrace {
    std::vector<std::vector<QPointF>> segments; // in data units: x as given, y the value
};

// A whole block of rows summed up, so that a column spanning many rows looks
// at a few blocks instead of every row: its lowest and highest value and
// where they are, and whether it is clean (no missing value and no step
// longer than maxStep inside it; only a clean block may be taken whole).
struct RowBlock {
    float low = 0, high = 0;
    std::uint32_t lowAt = 0, highAt = 0; // rows from the block's first
    bool clean = false;
};
constexpr std::size_t BLOCK_ROWS = 32;

// Adds the summaries of the whole blocks not yet in blocks (for a run that grows).
void extendBlocks(const std::vector<double> &xs, const std::vector<float> &ys, double maxStep,
                  std::vector<RowBlock> &blocks);

// xs ascending; ys the values (NaN: missing); only rows with x0 <= x <= x1
// and the one just outside either end are used. columns > 0. maxStep <= 0:
// no step is a gap.
// blocks (optional): extendBlocks' summaries for the same maxStep; the result
// is the same with them as without.
ReducedTrace reduceTrace(const std::vector<double> &xs, const std::vector<float> &ys, double x0, double x1,
                         int columns, double maxStep, const std::vector<RowBlock> *blocks = nullptr);

// The row range [first, last) that reduceTrace looks at for x0..x1.
std::pair<std::size_t, std::size_t> rowsAround(const std::vector<double> &xs, double x0, double x1);
