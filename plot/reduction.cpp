#include "reduction.h"

#include <algorithm>
#include <cmath>

std::pair<std::size_t, std::size_t> rowsAround(const std::vector<double> &xs, double x0, double x1)
{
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

ReducedTrace reduceTrace(const std::vector<double> &xs, const std::vector<float> &ys, double x0, double x1,
                         int columns, double maxStep)
{
    ReducedTrace out;
    if (xs.empty() || columns <= 0 || !(x1 > x0))
        return out;
    const auto [begin, end] = rowsAround(xs, x0, x1);
    const double perColumn = (x1 - x0) / columns;
    std::vector<QPointF> *segment = nullptr;
    bool open = false; // a bucket is being filled
    Bucket bucket;

    auto flush = [&] {
        if (!open)
            return;
        std::size_t picks[4] = {bucket.first, bucket.low, bucket.high, bucket.last};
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
        const float y = ys[i];
        if (std::isnan(y)) {
            endSegment();
            continue;
        }
        if (segment && maxStep > 0 && xs[i] - xs[bucket.last] > maxStep)
            endSegment();
        if (!segment) {
            out.segments.emplace_back();
            segment = &out.segments.back();
        }
        const long column = long(std::floor((xs[i] - x0) / perColumn));
        if (open && column == bucket.column) {
            bucket.last = i;
            if (y < ys[bucket.low])
                bucket.low = i;
            if (y > ys[bucket.high])
                bucket.high = i;
            continue;
        }
        flush();
        bucket = {column, i, i, i, i};
        open = true;
    }
    flush();
    return out;
}
