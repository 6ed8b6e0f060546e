#pragma once
// What `evalkit calibrate` says about its results: one line per temperature
// as its scan is analysed, then the table of all of them, the fitted model
// with its σ and residuals, and the line that uses the file. Pure functions
// over the results.

#include "fitgate.h"
#include "vbdreport.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace calibrate {

// One temperature of a run: its set point, its scan's analysis (as vbd makes
// it), and why it gave no Vbd when it did not.
struct TemperatureResult {
    double setCelsius = 0.0;
    // The scan: its file (empty when none was written), its analysis, its
    // measured temperature; its problem also says why a temperature had no
    // scan (no TempOK) or a scan that did not finish.
    ScanAnalysis scan;
    QString compliance; // the scan was ended by --max-current, and where

    bool ok() const { return scan.ok() && scan.temperature.has_value(); }
};

// "10.0 °C: measured 10.02 °C ± 0.03, V_LD 23.7700 V (σ 0.4 mV, spread 7.5 mV), V_ILD 23.7134 V (cal_1_10.0C.csv)",
// with "no σ: why" in place of the σ, and "; flagged: WORDS" after.
QString resultLine(const TemperatureResult &result);

// The scans of the temperatures that gave a Vbd, for the fit and the profile.
std::vector<ScanAnalysis> usableScans(const std::vector<TemperatureResult> &results);

// The table of the temperatures, each fitted one with its residual.
QString resultsTable(const std::vector<TemperatureResult> &results, const GatedFit *gated);

// The scans left out of the fit and why, the model and its residuals (or why
// there is none), and why it is refused when it is.
QString modelText(const GatedFit &gated);

// The line that uses the profile written to calibrationPath.
QString useItText(const std::string &calibrationPath);

} // namespace calibrate
