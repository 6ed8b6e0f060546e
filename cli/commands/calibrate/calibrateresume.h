#pragma once
// What calibrate makes of a scan file already on disk (--resume), the line
// each scan file records its place in the plan with, and scans set aside
// (cut short, or made while the temperature moved) under a name of their own.

#include "calibrateplan.h"
#include "breakdown/vbdreport.h"

#include <string>

namespace calibrate {

// "calibrate: temperature 2 of 3 at 15 °C, vbias 23.7 to 27 step 0.02 V":
// the "#" line after the sweep's own in the index-th scan file (from 0).
std::string scanPlanComment(const CalibratePlan &plan, int index);

struct FoundScan {
    enum class State {
        Missing,    // no file: the temperature is scanned
        OtherPlan,  // it records another plan, or none
        Unfinished, // this plan's, cut short
        Finished,   // this plan's, every point (or ended by --max-current)
    };
    State state = State::Missing;
    std::string why; // what was found, for the sentence
};

FoundScan findScan(const std::string &path, const CalibratePlan &plan, int index);

// Renames path to a free name beside it, "cal_2_15.0C_moved.csv" (then
// "_moved2", ...); the new name, or path itself when the rename failed
// (said).
std::string setAside(const std::string &path, const std::string &word);

// Why a scan is to be made again: a status reading that jumped (jump, from
// ScanOutcome) or the analysis's temperature-moves flag; empty when neither.
std::string temperatureMovement(const std::string &jump, const ScanAnalysis &scan);

} // namespace calibrate
