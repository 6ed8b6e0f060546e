#pragma once
// LD(V) = d ln I / dV at each point: the slope, at the point, of a quadratic
// fitted by least squares to ln I over the points within ±window of it
// (Savitzky–Golay for uneven spacing). NaN where fewer than three points
// fall in the window, or where the window reaches past either end of the scan.

#include <vector>

namespace iv {

std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window);

} // namespace iv
