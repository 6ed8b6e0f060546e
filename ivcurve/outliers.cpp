#include "outliers.h"

#include "leastsquares.h"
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

// How far each reading's ln I lies from a robust quadratic through its
// NEIGHBOURS nearest readings (half on each side, shifted inwards at the
// scan's ends), itself left out: least squares, then reweighted by Tukey's
// bisquare, so that another glitch among the neighbours
// (a pair of them, side by side) weighs nothing instead of hiding this one.
// A fixed count of neighbours, not a window in volts, keeps a dense scan's
// screen as cheap as a sparse one's; only the wanted readings are fitted.
std::vector<double> robustResiduals(const std::vector<double> &x, const std::vector<double> &y, double limit,
                                    const std::vector<char> &wanted)
{
    constexpr int NEIGHBOURS = 10;
    const int n = int(x.size());
    std::vector<double> residual(n, std::numeric_limits<double>::quiet_NaN());
    if (n < NEIGHBOURS + 1 || !(limit > 0.0))
        return residual;
    for (int i = 0; i < n; ++i) {
        if (!wanted[i])
            continue;
        const int first = std::clamp(i - NEIGHBOURS / 2, 0, n - NEIGHBOURS - 1);
        const double scale = std::max(x[i] - x[first], x[first + NEIGHBOURS] - x[i]);
        double weight[NEIGHBOURS + 1];
        std::fill(weight, weight + NEIGHBOURS + 1, 1.0);
        weight[i - first] = 0.0;
        for (int round = 0; round < 5; ++round) {
            std::array<double, 5> su{};
            std::array<double, 3> suy{};
            for (int k = 0; k <= NEIGHBOURS; ++k) {
                const double u = (x[first + k] - x[i]) / scale, dy = y[first + k] - y[i];
                double p = weight[k];
                for (int m = 0; m < 5; ++m) {
                    su[m] += p;
                    if (m < 3)
                        suy[m] += p * dy;
                    p *= u;
                }
            }
            const auto fit = fitFromSums(su, suy, 2, scale);
            if (!fit)
                break;
            residual[i] = -fit->coefficients[0]; // y[i] − the fit at x[i], y taken from y[i]
            double r[NEIGHBOURS + 1], sizes[NEIGHBOURS];
            int count = 0;
            for (int k = 0; k <= NEIGHBOURS; ++k) {
                r[k] = (y[first + k] - y[i]) - evaluate(*fit, x[first + k] - x[i]);
                if (first + k != i)
                    sizes[count++] = std::abs(r[k]);
            }
            // The bisquare's reach: 4.685 robust standard deviations of these
            // residuals, never below limit (a glitch pulls a first
            // least-squares fit far, and the reach starts wide with it).
            std::nth_element(sizes, sizes + count / 2, sizes + count);
            const double reach = std::max(limit, 4.685 * 1.4826 * sizes[count / 2]);
            for (int k = 0; k <= NEIGHBOURS; ++k) {
                if (first + k == i)
                    continue;
                const double z = r[k] / reach;
                weight[k] = std::abs(z) < 1.0 ? (1.0 - z * z) * (1.0 - z * z) : 0.0;
            }
        }
    }
    return residual;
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
        // The scan's scatter from the least-squares leave-one-out residuals
        // (their median is untouched by a few glitches), the residuals
        // themselves from the robust fits.
        // Only readings a quarter of the way to the limit by least squares
        // are fitted robustly: a glitch beside this one pulls its
        // least-squares prediction by two thirds of the glitch at most, and
        // the rest of a scan lies far inside.
        const std::vector<double> plain = pointFits(curve.bias, curve.logCurrent, window).leaveOneOutResidual;
        screen.scatter = robustScatter(plain);
        if (!std::isfinite(screen.scatter))
            break;
        const double limit = std::max(s.outlierSigmas * screen.scatter, std::log(s.outlierRatio));
        std::vector<char> wanted(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            wanted[i] = !(std::abs(plain[i]) <= 0.25 * limit);
        const std::vector<double> e = robustResiduals(curve.bias, curve.logCurrent, limit, wanted);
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
