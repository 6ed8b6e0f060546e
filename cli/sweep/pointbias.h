#pragma once
// An overvoltage sweep's point: the bias that gives the point's overvoltage
// at the temperature measured when the point starts, Vbd(T) + Vov on the
// kit's grid, clamped to 0 V and the maximum bias. The point keeps that bias
// while it settles and its command runs.

#include "link/compensation.h"

#include <QString>
#include <optional>
#include <variant>

namespace sweep {

struct PointBias {
    double overvoltage = 0.0; // V, the point
    double temperature = 0.0; // °C, measured at the point's start
    double breakdown = 0.0;   // V, Vbd(temperature)
    double bias = 0.0;        // V, the set point
    CompensationStep::Clamp clamp = CompensationStep::Clamp::None;
    std::optional<QString> extrapolated; // the temperature lies outside the calibrated range (within the margin): why
};

// The point's bias, or why the temperature gives none (missing, outside
// what a working sensor reads, or beyond the calibrated range).
std::variant<PointBias, QString> pointBias(const CompensationParams &params, double overvoltage,
                                           std::optional<double> celsius);

// "Vbd(24.87 °C) + Vov is 52.31 V, clamped to the maximum bias 50.0 V";
// empty unless the bias was clamped.
QString clampText(const PointBias &point);

} // namespace sweep
