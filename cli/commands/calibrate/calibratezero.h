#pragma once
// The ammeter's zero, read before the first scan: with the bias set point at
// 0 V no current flows through the SiPM, so what the command reads then is
// the ammeter's own offset. An offset looks like more or less leakage in a
// scan, which cannot tell it apart, yet it moves V_LD; subtracted from every
// reading it is gone.

#include "sweep/sweepoptions.h"

#include <optional>
#include <string>

namespace calibrate {

// Readings the zero is the median of; at least ZERO_READINGS_NEEDED of them
// must be currents.
inline constexpr int ZERO_READINGS = 5;
inline constexpr int ZERO_READINGS_NEEDED = 3;

struct AmmeterZero {
    std::optional<double> amperes; // the median; empty with problem
    int readings = 0;              // the currents it is the median of
    std::string problem;           // why there is none
    bool interrupted = false;      // a signal came during the readings
};

// Runs the scan's command ZERO_READINGS times (as the scan runs it at a
// point: its time-out, its output kept from the terminal unless showOutput)
// and takes the median of the currents it printed. A median larger than
// iv::MAX_AMMETER_ZERO is no offset (the bias is not off), and refused.
AmmeterZero readAmmeterZero(const sweep::SweepOptions &scan, bool showOutput);

} // namespace calibrate
