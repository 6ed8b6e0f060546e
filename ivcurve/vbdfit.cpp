/*
 * Turns breakdown voltages at several temperatures into a line or parabola about T0, with scaled
 * errors and residuals. fitVbdVsTemperature checks and weighs the points, counts distinct
 * temperatures, fixes T0, fits the line and lets chooseDegree decide whether a parabola replaces
 * it. An early return leaves its reason in problem, and the coefficients then stay at zero.
 */
#include "vbdfit.h"

#include "leastsquares.h"
#include "numbertext.h"

#include <algorithm>
#include <cmath>

namespace iv {
namespace {

struct Solved {
    PolynomialFit fit;
    double scale = 1.0; // χ²/dof when above 1, else 1 (also with no degree of freedom)
};

std::optional<Solved> solve(const std::vector<double> &t, const std::vector<double> &v, const std::vector<double> &w,
                            int degree, double t0, double reach)
{
    const auto fit = fitPolynomial(t, v, w, degree, t0, reach);
    if (!fit)
        return std::nullopt;
    // Five points on a line leave dof = 3; χ² = 6 then gives scale 2, and each σ grows by √2. With
    // dof = 0 there is no scatter to judge, so the scale stays 1.
    const int dof = fit->points - (degree + 1);
    return Solved{*fit, dof > 0 ? std::max(1.0, fit->chi2 / dof) : 1.0};
}

// The lower bound keeps a variance that rounding made slightly negative from giving NaN.
double sigmaOf(const Solved &s, int k) { return std::sqrt(std::max(0.0, s.fit.covariance[k][k] * s.scale)); }

// The line, or the parabola where k2 is significant and moves Vbd enough over
// the span; result.linearWhy says why not.
Solved chooseDegree(const Solved &linear, const std::vector<double> &t, const std::vector<double> &v,
                    const std::vector<double> &w, double reach, VbdFit &result)
{
    // Reads settings, temperatures and t0 from result, so the caller must have filled them in
    // first.
    const VbdFitSettings &settings = result.settings;
    if (result.temperatures < settings.quadraticFrom) {
        result.linearWhy = "linear: k2 is tried from " + std::to_string(settings.quadraticFrom) + " temperatures on, "
                           + std::to_string(result.temperatures) + " measured";
        return linear;
    }
    const auto quadratic = solve(t, v, w, 2, result.t0, reach);
    if (!quadratic) {
        result.linearWhy = "linear: the temperatures do not fix a parabola";
        return linear;
    }
    const double k2 = quadratic->fit.coefficients[2], k2Sigma = sigmaOf(*quadratic, 2);
    // The bend at the farthest temperature: k2 = 2e-5 V/K² over 30 K gives 0.018 V and passes a
    // 0.010 V limit, while over 20 K it gives 0.008 V and the line stays.
    const double effect = std::abs(k2) * reach * reach;
    const std::string k2Text = num(toMilli(k2), 3) + " ± " + num(toMilli(k2Sigma), 2) + " mV/K²";
    // k2Sigma already includes the scatter scale, so badly scattered points make k2 harder to
    // keep. The negated comparison sends a NaN to the line too.
    if (!(std::abs(k2) > settings.quadraticSignificance * k2Sigma)) {
        result.linearWhy = "linear: k2 = " + k2Text + " is within " + num(settings.quadraticSignificance)
                           + "σ of zero";
        return linear;
    }
    if (!(effect > settings.quadraticEffect)) {
        result.linearWhy = "linear: k2 = " + k2Text + " moves Vbd by only " + num(toMilli(effect), 3)
                           + " mV over the span, at most " + num(toMilli(settings.quadraticEffect)) + " mV";
        return linear;
    }
    return *quadratic;
}

} // namespace

VbdFit fitVbdVsTemperature(const std::vector<VbdPoint> &points, const VbdFitSettings &settings)
{
    VbdFit result;
    result.settings = settings;
    std::vector<double> t, v, w;
    for (const VbdPoint &p : points) {
        if (!std::isfinite(p.temperature) || !std::isfinite(p.vbd)) {
            result.problem = "a point's temperature or breakdown voltage is not a number";
            return result;
        }
        t.push_back(p.temperature);
        v.push_back(p.vbd);
        // The floor bounds the weight: a σ of zero, or one that is not finite, counts as minSigma
        // instead of giving an infinite or NaN weight.
        const double sigma = std::isfinite(p.sigma) ? std::max(p.sigma, settings.minSigma) : settings.minSigma;
        w.push_back(1.0 / (sigma * sigma));
    }
    std::vector<double> sorted = t;
    std::sort(sorted.begin(), sorted.end());
    // Each temperature is compared with its sorted neighbour, not with the first of its group:
    // 20.00, 20.06 and 20.12 count as one at a limit of 0.1, though the ends are 0.12 apart. Such
    // points still enter the fit separately.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i == 0 || sorted[i] - sorted[i - 1] >= settings.sameTemperature)
            ++result.temperatures;
    if (result.temperatures < settings.minTemperatures) {
        result.problem = "k1 with its σ needs at least " + std::to_string(settings.minTemperatures)
                         + " temperatures, " + std::to_string(result.temperatures) + " given"
                         + (result.temperatures < int(t.size()) ? " (closer than " + num(settings.sameTemperature)
                                                                       + " K count as one)"
                                                                 : std::string());
        return result;
    }
    // The midpoint of the extremes, not the mean: 10, 20 and 60 °C give 35 °C.
    result.t0 = settings.referenceTemperature.value_or((sorted.front() + sorted.back()) / 2.0);
    double reach = 0.0;
    for (const double x : t)
        reach = std::max(reach, std::abs(x - result.t0));

    const auto linear = solve(t, v, w, 1, result.t0, reach);
    if (!linear) {
        result.problem = "the temperatures do not fix a line";
        return result;
    }
    const Solved chosen = chooseDegree(*linear, t, v, w, reach, result);
    const PolynomialFit &f = chosen.fit;
    result.quadratic = f.degree == 2;
    result.vbd0 = f.coefficients[0];
    result.vbd0Sigma = sigmaOf(chosen, 0);
    result.k1 = f.coefficients[1];
    result.k1Sigma = sigmaOf(chosen, 1);
    if (result.quadratic) {
        result.k2 = f.coefficients[2];
        result.k2Sigma = sigmaOf(chosen, 2);
    }
    result.chi2 = f.chi2;
    result.dof = f.points - (f.degree + 1);
    // Must follow the coefficients and t0, since fittedVbd evaluates the model stored in result. t
    // and v kept the input order because only a copy was sorted.
    for (std::size_t i = 0; i < t.size(); ++i)
        result.residuals.push_back(v[i] - fittedVbd(result, t[i]));
    return result;
}

double fittedVbd(const VbdFit &fit, double celsius) { return vbdAt(fit.model(), celsius); }

} // namespace iv
