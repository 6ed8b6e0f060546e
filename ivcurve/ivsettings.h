#pragma once
// The settings of the breakdown-voltage analysis. Methods of finding Vbd
// differ from each other by tens of mV, so every result carries the settings
// that made it, and a temperature coefficient is only fitted over results
// made with the same ones.

#include <optional>
#include <string>
#include <vector>

namespace iv {

struct IvSettings {
    double window = 0.05;          // V: ln I is fitted by a local quadratic over ±window around each point
    double floor = 1e-12;          // A: a current at or below this is left out (and counted)
    // A: the ammeter's reading with the bias off (its offset), subtracted from
    // every reading before anything else. Below breakdown an offset looks
    // like more or less leakage, so the scan alone cannot give it, yet it
    // moves V_LD (about half a mV a pA on a typical scan, more near zero).
    double ammeterZero = 0.0;
    int minPoints = 20;            // usable points a curve needs
    double searchAboveFloor = 10.0; // the peak is searched only where I ≥ this × floor
    double minLogDerivative = 1.0; // 1/V: ... and where d ln I/dV is above this
    double significance = 0.5;     // a maximum counts when its LD is at least this × the highest LD searched
    double refineHalfWidth = 0.1;  // V: the parabola through LD around its maximum
    double refineStep = 0.002;     // V: ... through LD at centres this far apart
    double plateauSpan = 0.1;      // V: the current within 1 % of its highest over this is a plateau
    double ildFrom = 0.1;          // V above V_LD: the inverse log-derivative's linear fit
    double ildTo = 0.8;            // V above V_LD
    double ildSlopeMin = 0.35;     // V/V: a slope outside [min, max] is flagged
    double ildSlopeMax = 1.0;      // V/V
    double ildAgreement = 0.15;    // V: |V_LD − V_ILD| above this is flagged
    std::vector<double> spreadWindows{0.03, 0.10}; // V: the windows the spread is taken over
    double ildShift = 0.1;         // V: the ILD range is also shifted by ± this
    // What makes a maximum a peak, and a number one the data give.
    double peakDip = 0.7;          // LD rises into its peak from, and falls from it to, at most this × its height
    double minRankCorrelation = 0.5; // the current's rank correlation with the bias, at least this
    int fullWindowPoints = 5;      // a window holding fewer points than this at the scan's step is too coarse
    double outlierSigmas = 6.0;    // a reading this many times the scan's scatter from its neighbours' fit ...
    double outlierRatio = 1.25;    // ... and at least this factor from it is an outlier, left out and named
    int maxOutliers = 5;           // at most this many (or 1 % of the points) are left out so
    double leaveOneOutSigmas = 4.0; // leaving out one reading moves V_LD by at most this × σ (clean scans: up to 2.8) ...
    double leaveOneOutMinimum = 0.001; // V: ... or this, whichever is larger; else flagged
    double leaveOneOutRefused = 3.0; // a move above this × that limit refuses the curve
    double missingNearPeak = 0.2;  // a larger share of the readings around the peak missing refuses the curve
    double peakTemperatureMove = 0.2; // K: the temperature moving more than this within the peak's window is flagged
};

// Why the settings cannot be used, as a sentence naming the setting; empty
// when they can.
std::optional<std::string> settingsProblem(const IvSettings &settings);

// The settings as one line of text: "log-derivative peak, window ±0.05 V, ...".
std::string settingsText(const IvSettings &settings);

// The largest ammeter zero taken, A: a picoammeter's offset is pA to nA; a
// microampere is a reading with the bias on, or a unit slip.
inline constexpr double MAX_AMMETER_ZERO = 1e-6;

// "; the ammeter's zero of -5e-11 A subtracted from every reading", empty
// for none.
std::string zeroText(double ammeterZero);

// The settings as name and value pairs, for a JSON object; the names carry
// their units ("window_V").
std::vector<std::pair<std::string, double>> settingsValues(const IvSettings &settings);

} // namespace iv
