#pragma once
// LD(V) = d ln I / dV: the slope, at V, of a quadratic fitted by least
// squares to ln I over the points within ±window of V (Savitzky–Golay for
// uneven spacing). The centre V may be any bias, not only a point's, so the
// peak can be located between the points. NaN where fewer than three points
// fall in the window, or where the window reaches past either end of the
// scan (a one-sided window follows the noise of the last few points).

#include "leastsquares.h"

#include <optional>
#include <vector>

namespace iv {

// LD at each point.
std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window);

// The local quadratic itself, about centre (LD is its coefficient 1), and
// the first of the points it was fitted over; empty where LD is NaN.
struct LocalFit {
    PolynomialFit fit;
    int first = 0; // the points first .. first + fit.points − 1
};
std::optional<LocalFit> localFitAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                   double centre, double window);

} // namespace iv
