#pragma once
// What negative readings show of the ammeter's zero. A dark current is
// never negative, so readings below zero mean the ammeter reads low by at
// least as much: an offset the scan itself proves, where a positive one
// could be leakage. Correcting the curve by that least offset and seeing
// V_LD move tells whether the value can be trusted without the ammeter's
// zero.

#include "ivpoints.h"

#include <optional>
#include <string>
#include <vector>

namespace iv {

// A negative reading or two is a glitch, not an offset.
inline constexpr int SHOWN_OFFSET_READINGS = 3;

struct ShownOffset {
    // SHOWN_OFFSET_READINGS readings are at or below this (< 0): the ammeter
    // reads at least this low, whatever one or two glitches did.
    double amperes = 0.0;
    int readings = 0;     // the negative readings
    double highestBias = 0.0; // V, the highest bias with a negative reading
};

// The offset the readings (after ammeterZero, A, is subtracted) show, when
// at least SHOWN_OFFSET_READINGS are below zero; overflows are no readings.
std::optional<ShownOffset> shownOffset(const std::vector<IvPoint> &points, double ammeterZero);

// Why a V_LD is refused when correcting by the shown offset moves it by
// movedV (NaN: the corrected curve gave no V_LD).
std::string shownOffsetProblem(const ShownOffset &shown, double movedV, double allowedV);

} // namespace iv
