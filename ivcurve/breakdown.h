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
// repeated biases, no peak, currents that do not rise with the bias, a pure
// exponential, a falling LD, a peak that one reading makes) gives a sentence
// instead, never a number.
//
// Readings that stand out from their neighbours are left out and named;
// then leaving out any one reading near the peak may move V_LD by at most
// leaveOneOutSigmas × σ (or leaveOneOutMinimum; a clean scan's largest such
// move reaches about 3σ, as its readings do not weigh alike): a curve where
// it does is flagged, and refused past leaveOneOutRefused times that. A value with a flag (see
// flags) is a number to look at, not one to fit unless accepted: callers
// exit non-zero on it.

#include "ivpoints.h"
#include "ivsettings.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace iv {

// The words of IvResult::flags.
inline constexpr const char *FLAG_ILD_SLOPE = "ild-slope";             // 1/LD's slope outside its range
inline constexpr const char *FLAG_ILD_DISAGREES = "ild-disagrees";     // |V_LD − V_ILD| above ildAgreement
inline constexpr const char *FLAG_NEAR_EDGE = "near-edge";             // the scan ends close to the peak
inline constexpr const char *FLAG_UNSTABLE = "leave-one-out";          // one reading moves V_LD past its limit
inline constexpr const char *FLAG_COARSE_STEP = "coarse-step";         // too few points in a window for σ and the check
inline constexpr const char *FLAG_TEMPERATURE = "temperature-moves";   // the temperature moved within the peak's window
inline constexpr const char *FLAG_NO_SIGMA = "no-sigma";               // no σ: the value cannot be weighed by its own error
inline constexpr const char *FLAG_UNCHECKED = "leave-one-out-unchecked"; // readings near the peak whose leaving out cannot be told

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
    std::vector<std::string> flags; // FLAG_* words: why the value is not to be used unlooked
    std::string sigmaProblem;       // why there is no σ (vbdSigma NaN)
    std::vector<LeftOutReading> leftOut; // the missing readings and the outliers, by bias
    double leaveOneOutShift = NaN;  // V: the largest move of V_LD with one reading left out
    double currentAtPeak = NaN;     // A: the current at V_LD, from the local fit
    // The LD window around V_LD, V_LD ± window, and the points given within
    // it (indices into the points given, increasing): what a caller averages
    // the temperature over.
    double peakWindowFrom = NaN, peakWindowTo = NaN; // V
    std::vector<int> peakPoints;
    double peakTemperature = NaN;       // °C: the mean over peakPoints of the points' temperatures, when given
    double peakTemperatureSpread = NaN; // K: their highest − lowest

    // The usable points and their LD with the main window, for a picture,
    // and each one's index among the points given: every other point given
    // was left out (leftOut names the overflows and outliers among them,
    // belowFloor counts the rest).
    std::vector<double> bias;
    std::vector<double> logDerivative;
    std::vector<int> usedPoints;

    bool ok() const { return problem.empty(); }
    // A value with a flag: not to be used (or fitted) unless accepted.
    bool flagged() const { return ok() && !flags.empty(); }
    bool hasFlag(const std::string &word) const
    {
        for (const std::string &f : flags)
            if (f == word)
                return true;
        return false;
    }

    // What a fit over temperatures weighs V_LD by: its σ, or where that
    // cannot be told (a peak too flat for the parabola to settle, windows of
    // three points) the spread.
    double weightSigma() const { return std::isfinite(vbdSigma) ? vbdSigma : vbdSpread; }
};

IvResult analyseIvCurve(const std::vector<IvPoint> &points, const IvSettings &settings = {});

// The same, with the readings a reader found to be no readings (an overflow,
// "nan", an empty cell), each with its bias and row: counted, named, and
// too many of them near the peak refuse the curve.
IvResult analyseIvCurve(const std::vector<IvPoint> &points, const std::vector<LeftOutReading> &missing,
                        const IvSettings &settings = {});

} // namespace iv
