#pragma once
// LD(V) = d ln I / dV: the slope, at V, of a quadratic fitted by least
// squares to ln I over the points within ±window of V (Savitzky–Golay for
// uneven spacing). The centre V may be any bias, not only a point's, so the
// peak can be located between the points. NaN where fewer than three points
// fall in the window, or where the window reaches past either end of the
// scan (a one-sided window follows the noise of the last few points).

#include <vector>

namespace iv {

// LD at each point.
std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window);

// LD centred at the bias centre; bias strictly increasing.
double logDerivativeAt(const std::vector<double> &bias, const std::vector<double> &logCurrent, double centre,
                       double window);

} // namespace iv
