#include "logderivative.h"

#include "leastsquares.h"

#include <cmath>
#include <limits>

namespace iv {

std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window)
{
    const int n = int(bias.size());
    std::vector<double> ld(n, std::numeric_limits<double>::quiet_NaN());
    // A bias on the window's edge counts as inside, though 0.02 V steps
    // rarely add up to it exactly.
    const double reach = window * (1.0 + 1e-9) + 1e-12;
    int first = 0, last = 0; // [first, last) is the window of point i
    for (int i = 0; i < n; ++i) {
        while (bias[i] - bias[first] > reach)
            ++first;
        while (last < n && bias[last] - bias[i] <= reach)
            ++last;
        // Near either end of the scan the window would be one-sided, and the
        // slope there follows the noise of the last few points.
        if (last - first < 3 || bias[i] - bias.front() < window * (1.0 - 1e-9)
            || bias.back() - bias[i] < window * (1.0 - 1e-9))
            continue;
        if (const auto fit = fitPolynomialRange(bias.data() + first, logCurrent.data() + first, last - first, 2,
                                                bias[i], window))
            ld[i] = fit->coefficients[1];
    }
    return ld;
}

} // namespace iv
