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

// The slope at centre of the quadratic over [first, last), or NaN.
double slopeAt(const std::vector<double> &bias, const std::vector<double> &logCurrent, int first, int last,
               double centre, double window)
{
    if (last - first < 3 || centre - bias.front() < window * (1.0 - 1e-9)
        || bias.back() - centre < window * (1.0 - 1e-9))
        return NaN;
    const auto fit = fitPolynomialRange(bias.data() + first, logCurrent.data() + first, last - first, 2, centre,
                                        window);
    return fit ? fit->coefficients[1] : NaN;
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
        ld[i] = slopeAt(bias, logCurrent, first, last, bias[i], window);
    }
    return ld;
}

double logDerivativeAt(const std::vector<double> &bias, const std::vector<double> &logCurrent, double centre,
                       double window)
{
    if (bias.empty() || !std::isfinite(centre))
        return NaN;
    const double reach = reachOf(window);
    const int first = int(std::lower_bound(bias.begin(), bias.end(), centre - reach) - bias.begin());
    const int last = int(std::upper_bound(bias.begin(), bias.end(), centre + reach) - bias.begin());
    return slopeAt(bias, logCurrent, first, last, centre, window);
}

} // namespace iv
