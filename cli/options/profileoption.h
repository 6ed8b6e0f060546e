#pragma once
// --calibration FILE and --any-kit, shared by `evalkit track` and `evalkit
// sweep overvoltage`: the SiPM profile (link/sipmprofile.h) fills --vbd,
// --at, --coefficient and --quadratic; a model option given beside it wins,
// and the run says so. The profile's kit is checked once the kit is known.

#include "compensationoptions.h"
#include "run/kitinfo.h"
#include "link/sipmprofile.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

struct CalibrationOption {
    std::string path;
    bool anyKit = false;
    double extrapolateKelvin = 5.0; // --extrapolate: how far beyond the profile's range the model is followed
    CLI::Option *option = nullptr;
    CLI::Option *extrapolate = nullptr;
    std::optional<SipmProfile> profile; // once read
    std::vector<std::string> winners;   // "--vbd 24.5 V", the options given beside it
};

// Adds --calibration FILE, --any-kit and --extrapolate K to sub; the values land in c.
void addCalibrationOption(CLI::App &sub, CalibrationOption &c);

// After parsing: with --calibration, reads the file and fills params where
// no model option was given. Empty, or why the file is refused (its name and
// the reason, as a sentence). The profile's calibrated range and
// --extrapolate go into params, for compensation to hold beyond them.
std::optional<std::string> applyCalibration(CalibrationOption &c, const CompensationOptions &model,
                                            CompensationParams &params);

// Once connected: why the profile must not be used on this kit; empty when it may.
std::optional<std::string> calibrationKitProblem(const CalibrationOption &c, const KitInfo &kit);

// At the start, with the kit's temperature: why the run must not start (the
// temperature lies beyond the profile's range by more than --extrapolate),
// or a warning once it lies outside the range within it; both empty inside
// (or without a temperature to judge: the run holds then, and says why).
struct CalibratedStart {
    std::optional<std::string> refused;
    std::optional<std::string> warning;
};
CalibratedStart calibratedStart(const CalibrationOption &c, const CompensationParams &params,
                                std::optional<double> celsius);

// What the run's "#" lines say of it: the file, its name, kit and date, k1
// ± σ, and which options given beside it won. Empty without --calibration.
std::vector<std::string> calibrationComments(const CalibrationOption &c);

// A JSON row (an object and its line feed) with "calibration": the file's
// name added; the row as it was without --calibration.
std::string withCalibration(const CalibrationOption &c, const std::string &jsonRow);
