#pragma once
// What `evalkit calibrate` was asked to do, as plain values, and the pure
// pieces around it: the temperature list as typed, each scan's file name,
// and the plan --dry-run prints.

#include "sweep/sweepoptions.h"

#include <QString>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace calibrate {

// The fit of k1 with its σ needs three temperatures.
inline constexpr int MIN_TEMPERATURES = 3;
// Temperatures closer than this would count as one in the fit.
inline constexpr double SAME_TEMPERATURE = 0.1; // K

struct CalibratePlan {
    std::vector<double> temperatures; // °C, in the order the scans run
    sweep::SweepOptions scan;         // from, to, step, the sweep's options and the command
    double soak = 300.0;              // s after TempOK, before each scan
    double tempOkTimeout = 1800.0;    // s: a temperature without TempOK by then is left out
    std::optional<double> maxCurrent; // A: a captured current above it ends that scan
    double maxBias = 50.0;            // V: no scan point above it
    bool measureZero = false;         // the ammeter's zero read with the bias at 0 V before the first scan
};

// "10,15,20,25,30": each a temperature within the TEC's range, written with
// a point (the comma separates them), no two within SAME_TEMPERATURE, at
// least MIN_TEMPERATURES. Otherwise the sentence saying what is wrong.
std::variant<std::vector<double>, std::string> temperatureList(const std::string &text);

// Empty when the plan can run; otherwise why not (the sweep's own checks
// first, then --max-bias).
std::optional<std::string> planProblem(const CalibratePlan &plan);

// The scan file of the index-th temperature (from 1): "cal_2_15.0C.csv" for
// the output "cal.json".
std::string scanFileName(const std::string &outputPath, int index, double celsius);

// What --dry-run prints: the temperatures in order, each scan's points and
// times, the soaks, and a lower bound of the whole run's time.
QString planText(const CalibratePlan &plan);

} // namespace calibrate
