#include "outliers.h"

#include "logderivative.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

namespace iv {
namespace {

// For each point, whether |value| is the largest within ±window of it: a
// sliding maximum, O(n).
std::vector<char> largestWithin(const std::vector<double> &bias, const std::vector<double> &value, double window)
{
    const int n = int(bias.size());
    std::vector<char> largest(n, 0);
    std::deque<int> best; // indices with decreasing |value|, within the window
    int last = 0;
    const auto size = [&value](int i) { return std::isfinite(value[i]) ? std::abs(value[i]) : -1.0; };
    for (int i = 0; i < n; ++i) {
        while (last < n && bias[last] - bias[i] <= window) {
            while (!best.empty() && size(best.back()) <= size(last))
                best.pop_back();
            best.push_back(last++);
        }
        while (bias[i] - bias[best.front()] > window)
            best.pop_front();
        largest[i] = best.front() == i || size(best.front()) == size(i);
    }
    return largest;
}

} // namespace

double robustScatter(const std::vector<double> &residuals)
{
    std::vector<double> sizes;
    sizes.reserve(residuals.size());
    for (const double r : residuals)
        if (std::isfinite(r))
            sizes.push_back(std::abs(r));
    if (sizes.empty())
        return std::numeric_limits<double>::quiet_NaN();
    auto middle = sizes.begin() + std::ptrdiff_t(sizes.size() / 2);
    std::nth_element(sizes.begin(), middle, sizes.end());
    return 1.4826 * *middle;
}

UsableCurve withoutPoints(const UsableCurve &c, const std::vector<int> &drop)
{
    UsableCurve out = c;
    out.bias.clear();
    out.current.clear();
    out.logCurrent.clear();
    out.source.clear();
    std::size_t next = 0;
    for (int i = 0; i < int(c.bias.size()); ++i) {
        if (next < drop.size() && drop[next] == i) {
            ++next;
            continue;
        }
        out.bias.push_back(c.bias[i]);
        out.current.push_back(c.current[i]);
        out.logCurrent.push_back(c.logCurrent[i]);
        out.source.push_back(c.source[i]);
    }
    return out;
}

OutlierScreen screenOutliers(const UsableCurve &c, double window, const IvSettings &s)
{
    OutlierScreen screen;
    std::vector<int> kept(c.bias.size());
    std::iota(kept.begin(), kept.end(), 0);
    UsableCurve curve = c;
    const int cap = std::max(s.maxOutliers, int(c.bias.size()) / 100);
    for (int round = 0; round < 10; ++round) {
        const PointFits fits = pointFits(curve.bias, curve.logCurrent, window);
        const std::vector<double> &e = fits.leaveOneOutResidual;
        screen.scatter = robustScatter(e);
        if (!std::isfinite(screen.scatter))
            break;
        const double limit = std::max(s.outlierSigmas * screen.scatter, std::log(s.outlierRatio));
        const std::vector<char> largest = largestWithin(curve.bias, e, window);
        std::vector<int> found;
        for (int i = 0; i < int(e.size()); ++i)
            if (std::isfinite(e[i]) && std::abs(e[i]) > limit && largest[i])
                found.push_back(i);
        if (found.empty())
            break;
        if (int(screen.outliers.size() + found.size()) > cap) {
            screen.capped = true;
            break;
        }
        for (const int i : found) {
            screen.outliers.push_back(kept[i]);
            screen.factors.push_back(std::exp(e[i]));
        }
        std::vector<int> next;
        std::size_t f = 0;
        for (int i = 0; i < int(kept.size()); ++i) {
            if (f < found.size() && found[f] == i) {
                ++f;
                continue;
            }
            next.push_back(kept[i]);
        }
        kept = std::move(next);
        curve = withoutPoints(curve, found);
    }
    // Sorted together, the factors kept beside their points.
    std::vector<std::size_t> order(screen.outliers.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&screen](std::size_t a, std::size_t b) { return screen.outliers[a] < screen.outliers[b]; });
    OutlierScreen sorted = screen;
    for (std::size_t k = 0; k < order.size(); ++k) {
        sorted.outliers[k] = screen.outliers[order[k]];
        sorted.factors[k] = screen.factors[order[k]];
    }
    return sorted;
}

double rankCorrelation(const UsableCurve &c)
{
    const int n = int(c.current.size());
    if (n < 3)
        return std::numeric_limits<double>::quiet_NaN();
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&c](int a, int b) { return c.current[a] < c.current[b]; });
    std::vector<double> rank(n);
    for (int k = 0; k < n;) { // ties share their mean rank
        int end = k;
        while (end + 1 < n && c.current[order[end + 1]] == c.current[order[k]])
            ++end;
        for (int j = k; j <= end; ++j)
            rank[order[j]] = 0.5 * (k + end);
        k = end + 1;
    }
    const double mean = 0.5 * (n - 1);
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (int i = 0; i < n; ++i) {
        sxy += (i - mean) * (rank[i] - mean);
        sxx += (i - mean) * (i - mean);
        syy += (rank[i] - mean) * (rank[i] - mean);
    }
    return syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

} // namespace iv
