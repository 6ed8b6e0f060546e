#pragma once
// Which maximum of LD is the breakdown's peak, or why none is.
//
// A peak is a maximum that LD rises into and falls from: the largest within
// ±refineHalfWidth, LD falling to at most peakDip × its height on both sides
// before anything higher, the scan reaching far enough beyond it for the
// refinement on both sides, where the current is at least searchAboveFloor ×
// the floor and LD above minLogDerivative; the lowest-voltage such peak at
// least significance × the highest LD searched. A maximum at the first or
// last usable points, or one nothing rises into, is no peak.
//
// When there is none, the reason says what the curve does instead: LD
// falling from the scan's first points (an ammeter's offset), still rising
// at its end, a scan ending too soon after the peak, LD flat over the scan
// (a pure exponential), a peak where the current is below the search's
// threshold (a cold scan: give the floor).

#include "ivpoints.h"
#include "ivsettings.h"

#include <string>
#include <vector>

namespace iv {

struct PeakChoice {
    int index = -1;      // the curve's point at the maximum; -1 with problem
    std::string problem; // why there is no peak
    bool flat = false;   // the problem is a current that never rises: a floor, or LD never above its limit
};

PeakChoice choosePeak(const UsableCurve &c, const std::vector<double> &ld, double window, const IvSettings &s);

// Why the peak at index is no breakdown's when LD falls from the scan's
// start before it rises to the peak, by more than 6 × ldNoise (LD's own
// scatter from the noise of ln I) and from above a tenth of the peak: the
// mark of an ammeter's offset, which takes the lowest currents towards zero
// and moves the peak down. Empty when LD does not fall so.
std::string fallingStartProblem(const UsableCurve &c, const std::vector<double> &ld, int peak, double ldNoise);

// The median step between the biases, V.
double medianStep(const std::vector<double> &bias);

// The points a ±window window holds at a step: 2·window/step + 1, rounded down.
int pointsPerWindow(double window, double step);

// "the ±0.03 V window holds only 1 point at this step (0.05 V)".
std::string coarseStepText(double window, double step);

} // namespace iv
