/*
 * Thins a trace to at most four points per pixel column, so that drawing costs by the width of the
 * plot and not by the number of rows. reduceTrace walks the rows around the view, gathers those of
 * one column in a bucket and writes it out when the column or the line ends. extendBlocks sums up
 * fixed runs of rows beforehand, which lets that walk step over many at once. Both must be given
 * the same maxStep, or a block may hide a gap.
 */
#include "reduction.h"

#include <algorithm>
#include <cmath>

std::pair<std::size_t, std::size_t> rowsAround(const std::vector<double> &xs, double x0, double x1)
{
    // Both searches need xs in ascending order. One more row is taken on each side so that lines
    // reach the edges: of 0, 10, 20, 30, 40, the range 12 to 28 gives 10 to 30.
    auto first = std::lower_bound(xs.begin(), xs.end(), x0);
    auto last = std::upper_bound(first, xs.end(), x1);
    if (first != xs.begin())
        --first;
    if (last != xs.end())
        ++last;
    return {std::size_t(first - xs.begin()), std::size_t(last - xs.begin())};
}

namespace {

struct Bucket {
    long column = 0;
    std::size_t first = 0, last = 0, low = 0, high = 0;
};

} // namespace

void extendBlocks(const std::vector<double> &xs, const std::vector<float> &ys, double maxStep,
                  std::vector<RowBlock> &blocks)
{
    // Starts after the blocks already made and leaves an incomplete tail for a later call, so rows
    // once covered must not change.
    for (std::size_t first = blocks.size() * BLOCK_ROWS; first + BLOCK_ROWS <= ys.size(); first += BLOCK_ROWS) {
        RowBlock block;
        block.clean = true;
        block.low = block.high = ys[first];
        for (std::size_t k = 0; k < BLOCK_ROWS; ++k) {
            const float y = ys[first + k];
            // The step into the block's first row is not judged here; reduceTrace checks it
            // against the row before.
            if (std::isnan(y) || (k > 0 && maxStep > 0 && xs[first + k] - xs[first + k - 1] > maxStep))
                block.clean = false;
            if (y < block.low) {
                block.low = y;
                block.lowAt = std::uint32_t(k);
            }
            if (y > block.high) {
                block.high = y;
                block.highAt = std::uint32_t(k);
            }
        }
        blocks.push_back(block);
    }
}

// One loop on purpose: it is the repaint's hot path over millions of rows,
// and the open bucket and segment stay in locals rather than in calls.
ReducedTrace reduceTrace(const std::vector<double> &xs, const std::vector<float> &ys, double x0, double x1,
                         int columns, double maxStep, const std::vector<RowBlock> *blocks)
{
    ReducedTrace out;
    if (xs.empty() || columns <= 0 || !(x1 > x0))
        return out;
    const auto [begin, end] = rowsAround(xs, x0, x1);
    const double perColumn = (x1 - x0) / columns;
    std::vector<QPointF> *segment = nullptr;
    bool open = false; // a bucket is being filled
    Bucket bucket;
    double columnStart = 0, columnEnd = 0;

    auto flush = [&] {
        if (!open)
            return;
        std::size_t picks[4] = {bucket.first, bucket.low, bucket.high, bucket.last};
        // Row order is drawing order, and a row picked twice is written once: first 10, low 14,
        // high 12, last 14 gives 10, 12, 14.
        std::sort(picks, picks + 4);
        const std::size_t *e = std::unique(picks, picks + 4);
        for (const std::size_t *p = picks; p != e; ++p)
            segment->emplace_back(xs[*p], double(ys[*p]));
        open = false;
    };
    auto endSegment = [&] {
        flush();
        segment = nullptr;
    };

    for (std::size_t i = begin; i < end; ++i) {
        // A clean block that lies wholly in the open column, right after its
        // last row, is taken whole.
        if (blocks && open && i % BLOCK_ROWS == 0 && i / BLOCK_ROWS < blocks->size() && i + BLOCK_ROWS <= end
            && xs[i + BLOCK_ROWS - 1] < columnEnd) {
            const RowBlock &block = (*blocks)[i / BLOCK_ROWS];
            if (block.clean && (maxStep <= 0 || xs[i] - xs[bucket.last] <= maxStep)) {
                if (block.low < ys[bucket.low])
                    bucket.low = i + block.lowAt;
                if (block.high > ys[bucket.high])
                    bucket.high = i + block.highAt;
                bucket.last = i + BLOCK_ROWS - 1;
                // The loop's own step adds the last one.
                i += BLOCK_ROWS - 1;
                continue;
            }
        }
        const float y = ys[i];
        if (std::isnan(y)) {
            endSegment();
            continue;
        }
        if (segment && maxStep > 0 && xs[i] - xs[bucket.last] > maxStep)
            endSegment();
        if (!segment) {
            out.segments.emplace_back();
            // Taken anew for each segment, as adding one may move the others in memory.
            segment = &out.segments.back();
        }
        // The column changes a few thousand times in a paint; the rows in
        // between cost a comparison each, not a division.
        if (open && xs[i] < columnEnd && xs[i] >= columnStart) {
            bucket.last = i;
            if (y < ys[bucket.low])
                bucket.low = i;
            if (y > ys[bucket.high])
                bucket.high = i;
            continue;
        }
        flush();
        // Rounds down, not towards zero, so the row left of x0 gets column -1 or lower and does
        // not mix with column 0.
        const long column = long(std::floor((xs[i] - x0) / perColumn));
        columnStart = x0 + double(column) * perColumn;
        columnEnd = x0 + double(column + 1) * perColumn;
        bucket = {column, i, i, i, i};
        open = true;
    }
    // The last column has no later row to close it.
    flush();
    return out;
}
