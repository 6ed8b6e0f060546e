#pragma once
// A dark I–V curve as measured (bias in V, current in A, in any order), and
// the checks it passes before it is differentiated: biases sorted and never
// repeated, currents finite, those at or below the ammeter's floor (and any
// negative or zero, which no logarithm takes) left out and counted, and enough
// points left.

#include <string>
#include <vector>

namespace iv {

struct IvPoint {
    double bias = 0.0;    // V
    double current = 0.0; // A
};

struct UsableCurve {
    std::vector<double> bias;       // V, strictly increasing
    std::vector<double> current;    // A, above the floor
    std::vector<double> logCurrent; // ln(current / 1 A)
    int given = 0;
    int belowFloor = 0;             // left out: at or below the floor (and ≤ 0)
    int notPositive = 0;            // of those, the currents that are negative or zero
    std::string problem;            // empty when the curve can be analysed
};

UsableCurve usableCurve(const std::vector<IvPoint> &points, double floor, int minPoints);

// The points left out, as words: "12 negative or zero and 30 more at or below
// the floor of 1e-12 A: ..." with what they suggest.
std::string leftOutText(const UsableCurve &curve, double floor);

} // namespace iv
