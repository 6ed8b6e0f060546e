#pragma once
// The set-point ranges the kit takes. A value outside is clamped by the panel
// (as its operators expect) and refused by the programs that script the kit.

struct Range {
    double min;
    double max;
    bool contains(double value) const { return value >= min && value <= max; }
};

namespace KitLimits {
inline constexpr Range VBIAS{0.0, 50.0};           // V, "PVB "
inline constexpr Range TEMPERATURE{-273.15, 30.0}; // °C, "1:ST "
} // namespace KitLimits
