#pragma once
// What `evalkit calibrate` says about its results: one line per temperature
// as its scan is analysed, then the table of all of them, the fitted model
// with its σ and residuals, and the line that uses the file. Pure functions
// over the results.

#include "breakdown.h"
#include "vbdfit.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace calibrate {

struct TemperatureResult {
    double setCelsius = 0.0;
    std::string file;            // the scan's CSV; empty when none was written
    std::optional<double> measuredCelsius, measuredSd; // over the scan's rows
    std::optional<iv::IvResult> analysis;              // when the scan was analysed
    QString problem;             // why this temperature gave no Vbd; empty when it did
    QString compliance;          // the scan was ended by --max-current, and where

    bool ok() const { return problem.isEmpty() && analysis && analysis->ok() && measuredCelsius; }
};

// Mean and standard deviation (n − 1; 0 for one value); empty for none.
std::optional<std::pair<double, double>> meanAndSd(const std::vector<double> &values);

// "10.0 °C: measured 10.02 °C ± 0.03, V_LD 23.7700 V (σ 0.4 mV, spread 7.5 mV), V_ILD 23.7134 V (cal_1_10.0C.csv)"
QString resultLine(const TemperatureResult &result);

// The points the fit takes: the temperatures that gave a Vbd.
std::vector<iv::VbdPoint> fitPoints(const std::vector<TemperatureResult> &results);

// The table, the model and its residuals (when fit is ok), and the line to use it.
QString summaryText(const std::vector<TemperatureResult> &results, const iv::VbdFit *fit,
                    const std::string &calibrationPath);

} // namespace calibrate
