#include "darkcurrent.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

// ⟨y₊⟩ for y ~ N(m, s²): m·Φ(m/s) + s·φ(m/s).
double meanPositive(double m, double s)
{
    const double z = m / s;
    return m * 0.5 * std::erfc(-z / std::sqrt(2.0)) + s * std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI);
}

// ⟨y·(1 − e^{−y/Vp}) for y > 0⟩ over y ~ N(x, s²): the microcells' average
// of gain × trigger probability. Since e^{−y/Vp} times the normal density is
// e^{−x/Vp + s²/2Vp²} times the normal density about x − s²/Vp, both terms
// are means of a positive part.
double triggeredMean(double x, double vp, double s)
{
    if (!(s > 0.0))
        return x > 0.0 ? x * (1.0 - std::exp(-x / vp)) : 0.0;
    const double shifted = x - s * s / vp;
    const double value
        = meanPositive(x, s) - std::exp(-x / vp + s * s / (2.0 * vp * vp)) * meanPositive(shifted, s);
    return std::max(0.0, value); // far below breakdown both terms vanish, and rounding may leave a trace
}

} // namespace

double breakdownVoltage(const SipmModel &model, double temperatureC)
{
    return model.vbd0 + model.k1 * 1e-3 * (temperatureC - model.t0);
}

double darkCurrent(const SipmModel &model, double bias, double temperatureC)
{
    if (!(bias > 0.0))
        return 0.0;
    const double vbd = breakdownVoltage(model, temperatureC);
    const double thermal = std::exp2((temperatureC - model.t0) / model.doublingKelvin);
    const double x = bias - vbd;
    double current = model.leakage * thermal * std::exp(model.leakageSlope * x);
    const double triggered = triggeredMean(x, model.triggerScale, model.breakdownSpread);
    if (triggered > 0.0) {
        const double left = model.criticalOvervoltage - std::max(x, 0.0); // Vcr − V
        const double correlated = left * CORRELATED_NOISE_CAP > model.criticalOvervoltage
                                      ? model.criticalOvervoltage / left
                                      : CORRELATED_NOISE_CAP;
        current += model.avalanche * thermal * triggered * correlated;
    }
    return current;
}

} // namespace sim
