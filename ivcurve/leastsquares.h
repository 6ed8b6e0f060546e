#pragma once
// Weighted least squares of a polynomial of degree 1 or 2 by its normal
// equations. x is taken about an origin and divided by a scale before the
// sums are made, so that a window of a few tens of mV on a 50 V bias keeps
// its digits; the coefficients come back in the caller's units, about the
// origin: y = c[0] + c[1]·(x − origin) + c[2]·(x − origin)².

#include <array>
#include <optional>
#include <vector>

namespace iv {

struct PolynomialFit {
    int degree = 0;
    std::array<double, 3> coefficients{};           // about the origin
    std::array<std::array<double, 3>, 3> covariance{}; // (XᵀWX)⁻¹, unscaled by the residuals
    double chi2 = 0.0;                              // Σ w·(y − fit)²
    int points = 0;
};

// Empty when the points cannot fix the polynomial (fewer than degree + 1
// distinct x, or a singular system). weights may be empty (all 1).
std::optional<PolynomialFit> fitPolynomial(const std::vector<double> &x, const std::vector<double> &y,
                                           const std::vector<double> &weights, int degree, double origin,
                                           double scale);

// The same over x[first..last) and y[first..last), unweighted: the hot loop
// of the log-derivative, which must not allocate.
std::optional<PolynomialFit> fitPolynomialRange(const double *x, const double *y, int count, int degree,
                                                double origin, double scale);

// The same from the sums themselves, su[k] = Σ w·u^k and suy[k] = Σ w·u^k·y
// with u = (x − origin)/scale: what a window sliding along the points keeps
// up to date. chi2 is left 0 and points is Σ w rounded.
std::optional<PolynomialFit> fitFromSums(const std::array<double, 5> &su, const std::array<double, 3> &suy, int degree,
                                        double scale);

double evaluate(const PolynomialFit &fit, double dx);

} // namespace iv
