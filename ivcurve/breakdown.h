#pragma once
// The breakdown voltage of a dark I–V curve.
//
// V_LD, the primary estimate, is the lowest-voltage significant maximum of
// the log-derivative LD = d ln I/dV (logderivative.h), searched only where
// the current is well above the ammeter's floor and LD is above 1/V, and
// refined by a parabola through LD around it. V_ILD, the cross-check, is
// where a line fitted to 1/LD just above V_LD reaches zero. The spread is how
// far V_LD moves when the window changes (and V_ILD when the window or the
// fitted range does): the method's own uncertainty, which moves the V_LD of
// every scan of one SiPM alike. The random error, σ, is what the scatter of
// ln I about the local fits does to V_LD: the part that differs from scan to
// scan, and what a fit over temperatures weighs each V_LD by.
//
// A curve that cannot give a value (a flat floor, a plateau, too few points,
// repeated biases, no peak) gives a sentence instead, never a number.

#include "ivpoints.h"
#include "ivsettings.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace iv {

struct IvResult {
    IvSettings settings; // the settings this result was made with
    int given = 0;       // points given
    int used = 0;        // points above the floor
    int belowFloor = 0;  // points at or below the floor, left out (negative or zero ones among them)
    std::string problem; // why there is no V_LD; empty when there is

    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    double vbd = NaN;          // V: V_LD
    double peakLogDerivative = NaN; // 1/V: LD at its maximum
    double vbdSpread = NaN;    // V: the largest |V_LD(w) − V_LD| over the spread windows
    double vbdSigma = NaN;     // V: V_LD's random error, from the scatter of ln I about the local fits
    double vbdIld = NaN;       // V: V_ILD, the cross-check (NaN with ildProblem)
    double ildSlope = NaN;     // V/V: the slope of 1/LD over its range
    double ildSpread = NaN;    // V: the largest |V_ILD' − V_ILD| over the windows and shifted ranges
    std::string ildProblem;    // why there is no V_ILD (the value V_LD stands without it)
    bool ildSlopeFlagged = false;     // the slope is outside [ildSlopeMin, ildSlopeMax]
    bool ildDisagreementFlagged = false; // |V_LD − V_ILD| > ildAgreement
    std::vector<std::string> notes; // the flags and the windows without a peak, as sentences

    // The usable points and their LD with the main window, for a picture.
    std::vector<double> bias;
    std::vector<double> logDerivative;

    bool ok() const { return problem.empty(); }

    // What a fit over temperatures weighs V_LD by: its σ, or where that
    // cannot be told (a peak too flat for the parabola to settle, windows of
    // three points) the spread.
    double weightSigma() const { return std::isfinite(vbdSigma) ? vbdSigma : vbdSpread; }
};

IvResult analyseIvCurve(const std::vector<IvPoint> &points, const IvSettings &settings = {});

} // namespace iv
