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

// LD at each point and, for each point, how far its ln I lies from the
// quadratic fitted over its window without it (the leave-one-out residual,
// (ln I − fit)/(1 − leverage)): a reading that stands out from its
// neighbours. The residual is also taken where the window is one-sided at
// the scan's ends (it needs four points in the window), NaN where it cannot.
// The sums of each window are carried from one point to the next, so the
// whole scan costs O(n) however many points a window holds.
struct PointFits {
    std::vector<double> logDerivative;      // 1/V
    std::vector<double> leaveOneOutResidual; // in ln I
};
PointFits pointFits(const std::vector<double> &bias, const std::vector<double> &logCurrent, double window);

// The local quadratic itself, about centre (LD is its coefficient 1), and
// the first of the points it was fitted over; empty where LD is NaN.
struct LocalFit {
    PolynomialFit fit;
    int first = 0; // the points first .. first + fit.points − 1
};
std::optional<LocalFit> localFitAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                   double centre, double window);

// The points within ±window of centre: [first, last).
std::pair<int, int> windowOf(const std::vector<double> &bias, double centre, double window);

} // namespace iv
