#pragma once
// The calibration a run of `evalkit calibrate` leaves: the SiPM profile
// (JSON) with the model, the points it was fitted to, and where it came from.

#include "calibrationreport.h"
#include "run/kitinfo.h"

#include <chrono>
#include <string>
#include <vector>

namespace calibrate {

struct CalibrationRecord {
    std::string name;
    KitInfo kit;
    std::vector<std::string> commandLine;
    std::chrono::system_clock::time_point created;
    iv::IvSettings method;
    std::string biasColumn; // vbias_V or vbias_point_V: what the scans were analysed over
    iv::VbdFit fit;
    std::vector<TemperatureResult> results; // only those that gave a Vbd go into the file
};

// Writes the profile whole to path, never replacing a file: when a file took
// the name during the run it goes beside it, and writtenTo says where.
// Empty on success, else why not.
std::string writeCalibration(const std::string &path, const CalibrationRecord &record, std::string *writtenTo);

} // namespace calibrate
