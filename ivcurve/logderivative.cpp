#include "logderivative.h"

#include "leastsquares.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A bias on the window's edge counts as inside, though 0.02 V steps rarely
// add up to it exactly.
double reachOf(double window) { return window * (1.0 + 1e-9) + 1e-12; }

// The quadratic about centre over [first, last).
std::optional<PolynomialFit> quadraticAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                         int first, int last, double centre, double window)
{
    if (last - first < 3 || centre - bias.front() < window * (1.0 - 1e-9)
        || bias.back() - centre < window * (1.0 - 1e-9))
        return std::nullopt;
    return fitPolynomialRange(bias.data() + first, logCurrent.data() + first, last - first, 2, centre, window);
}

// The points within the window of centre: [first, last).
std::pair<int, int> windowOf(const std::vector<double> &bias, double centre, double window)
{
    const double reach = reachOf(window);
    return {int(std::lower_bound(bias.begin(), bias.end(), centre - reach) - bias.begin()),
            int(std::upper_bound(bias.begin(), bias.end(), centre + reach) - bias.begin())};
}

} // namespace

std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window)
{
    const int n = int(bias.size());
    std::vector<double> ld(n, NaN);
    const double reach = reachOf(window);
    int first = 0, last = 0; // [first, last) is the window of point i
    for (int i = 0; i < n; ++i) {
        while (bias[i] - bias[first] > reach)
            ++first;
        while (last < n && bias[last] - bias[i] <= reach)
            ++last;
        if (const auto fit = quadraticAt(bias, logCurrent, first, last, bias[i], window))
            ld[i] = fit->coefficients[1];
    }
    return ld;
}

std::optional<LocalFit> localFitAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                   double centre, double window)
{
    if (bias.empty() || !std::isfinite(centre))
        return std::nullopt;
    const auto [first, last] = windowOf(bias, centre, window);
    if (const auto fit = quadraticAt(bias, logCurrent, first, last, centre, window))
        return LocalFit{*fit, first};
    return std::nullopt;
}

} // namespace iv
