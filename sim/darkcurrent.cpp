#include "darkcurrent.h"

#include <algorithm>
#include <cmath>

namespace sim {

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
    if (x > 0.0) {
        const double triggered = 1.0 - std::exp(-x / model.triggerScale);
        const double left = model.criticalOvervoltage - x; // Vcr − V
        const double correlated = left * CORRELATED_NOISE_CAP > model.criticalOvervoltage
                                      ? model.criticalOvervoltage / left
                                      : CORRELATED_NOISE_CAP;
        current += model.avalanche * thermal * x * triggered * correlated;
    }
    return current;
}

} // namespace sim
