#pragma once
// Vbd(T) = Vbd0 + k1·(T − T0) + k2·(T − T0)² fitted by weighted least squares
// over breakdown voltages measured at several temperatures.
//
// Each point weighs 1/σ², σ its own random error, at least minSigma (for
// what one scan cannot show of itself: the resolution of the temperature and
// bias readings, what is left of where the points fall beside the peak).
// A parameter's σ is what those σ give it, the covariance (XᵀWX)⁻¹, made
// larger by √(χ²/dof) when the points scatter about the fit by more than
// their σ say (the Birge ratio; never smaller when they scatter less). It is
// the model's statistical uncertainty: a method's offset, which moves every
// temperature's Vbd alike (the spread of V_LD over windows), leaves k1 and k2
// alone and is not in σ(Vbd0) either.
//
// T0 is the middle of the temperatures unless given. k1 with its σ needs
// three temperatures; k2 is kept only from five temperatures on, when it is
// above 3σ and its effect over the span is above 10 mV. Otherwise the fit is
// linear, and says why.

#include "vbdmodel.h"

#include <optional>
#include <string>
#include <vector>

namespace iv {

struct VbdPoint {
    double temperature = 0.0; // °C
    double vbd = 0.0;         // V
    double sigma = 0.0;       // V, its random error; at most minSigma counts as minSigma
};

struct VbdFitSettings {
    std::optional<double> referenceTemperature; // °C, T0; empty: the middle of the temperatures
    double minSigma = 0.001;         // V
    int minTemperatures = 3;         // for k1 with its σ
    int quadraticFrom = 5;           // temperatures before k2 is tried
    double quadraticSignificance = 3.0; // |k2| above this × σ(k2)
    double quadraticEffect = 0.010;  // V: |k2|·(T − T0)² at the farthest temperature, above this
    double sameTemperature = 0.1;    // K: temperatures closer than this count as one
};

struct VbdFit {
    VbdFitSettings settings;
    std::string problem;     // why there is no fit; empty when there is
    double t0 = 0.0;         // °C
    double vbd0 = 0.0;       // V at T0
    double vbd0Sigma = 0.0;  // V
    double k1 = 0.0;         // V/K
    double k1Sigma = 0.0;    // V/K
    double k2 = 0.0;         // V/K², 0 when linear
    double k2Sigma = 0.0;    // V/K², 0 when linear
    bool quadratic = false;
    std::string linearWhy;   // when linear: why k2 was not kept
    std::vector<double> residuals; // V, measured − fitted, in the points' order
    double chi2 = 0.0;       // Σ (residual/σ)²
    int dof = 0;             // points − parameters; the σ above are scaled by √(χ²/dof) when that is above 1
    int temperatures = 0;    // distinct temperatures

    bool ok() const { return problem.empty(); }
    // The fitted model and its σ, in V and V/K.
    VbdModel model() const { return {vbd0, t0, k1, k2}; }
    VbdModelSigma sigma() const { return {vbd0Sigma, k1Sigma, k2Sigma}; }
};

VbdFit fitVbdVsTemperature(const std::vector<VbdPoint> &points, const VbdFitSettings &settings = {});

// Vbd at celsius by the fitted model (vbdAt of its model).
double fittedVbd(const VbdFit &fit, double celsius);

} // namespace iv
