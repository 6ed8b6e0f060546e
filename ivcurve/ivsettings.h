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
};

// Why the settings cannot be used, as a sentence naming the setting; empty
// when they can.
std::optional<std::string> settingsProblem(const IvSettings &settings);

// The settings as one line of text: "log-derivative peak, window ±0.05 V, ...".
std::string settingsText(const IvSettings &settings);

// The settings as name and value pairs, for a JSON object; the names carry
// their units ("window_V").
std::vector<std::pair<std::string, double>> settingsValues(const IvSettings &settings);

} // namespace iv
