#pragma once
// A SiPM's dark current, for the analysis's tests and benchmark: below
// breakdown a slowly rising leakage, above it the avalanche current (gain ×
// trigger probability × the growth of correlated noise towards Vcr):
//     I = I0·e^{a(V−Vbd)} + A·(V−Vbd)·(1 − e^{−(V−Vbd)/Vp})·(Vcr − Vbd)/(Vcr − V)
// Its own LD maximum is found on a fine grid, so a test can compare the
// analysis with the model's answer.

#include "ivcurve/breakdown.h"

#include <cmath>
#include <random>
#include <vector>

namespace sipmmodel {

struct Model {
    double vbd = 24.5;  // V
    double i0 = 1e-9;   // A
    double a = 0.5;     // 1/V
    double amp = 1e-7;  // A/V
    double vp = 0.5;    // V
    double vcr = 32.5;  // V
    double scale = 1.0; // every current multiplied by this

    double current(double v) const
    {
        double i = i0 * std::exp(a * (v - vbd));
        if (v > vbd) {
            const double x = v - vbd;
            i += amp * x * (1.0 - std::exp(-x / vp)) * (vcr - vbd) / (vcr - v);
        }
        return scale * i;
    }

    // The bias where d ln I/dV is largest, on a 0.1 mV grid around vbd.
    double logDerivativeMaximum() const
    {
        const double h = 1e-4;
        double best = vbd, bestLd = -1.0;
        for (double v = vbd - 0.5; v < vbd + 1.5; v += h) {
            const double ld = (std::log(current(v + h / 2)) - std::log(current(v - h / 2))) / h;
            if (ld > bestLd) {
                bestLd = ld;
                best = v;
            }
        }
        return best;
    }
};

// The scan from..to in steps, each current multiplied by (1 + noise·N(0,1)).
inline std::vector<iv::IvPoint> scan(const Model &m, double from, double to, double step, double noise = 0.0,
                                     unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<iv::IvPoint> points;
    const int n = int(std::floor((to - from) / step + 0.5)) + 1;
    for (int k = 0; k < n; ++k) {
        const double v = from + k * step;
        points.push_back({v, m.current(v) * (1.0 + noise * gauss(random))});
    }
    return points;
}

} // namespace sipmmodel
