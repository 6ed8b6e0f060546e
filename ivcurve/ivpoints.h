#pragma once
// A dark I–V curve as measured (bias in V, current in A, in any order), and
// the checks it passes before it is differentiated: biases sorted and never
// repeated, currents finite, those at or below the ammeter's floor (and any
// negative or zero, which no logarithm takes) left out and counted, and enough
// points left.
//
// A reading that is no reading (an ammeter's overflow, "nan" text, an empty
// cell) is a missing point: it is not in the curve, but it is counted and
// named by its bias and row, and too many of them near the peak refuse the
// curve. A reader passes those it found in the text as LeftOutReading; a
// current of 1e30 A or more among the points is taken as an overflow too.

#include <limits>
#include <string>
#include <vector>

namespace iv {

struct IvPoint {
    double bias = 0.0;    // V
    double current = 0.0; // A
    int row = 0;          // the reading's data row in its file (1: the first); 0: not from a file
    double temperature = std::numeric_limits<double>::quiet_NaN(); // °C at the reading; NaN: not known
};

// A current at or above this is an ammeter's overflow (picoammeters report
// 9.9e37), not a reading.
inline constexpr double OVERFLOW_CURRENT = 1e30; // A

enum class LeftOutKind {
    Overflow,   // the ammeter's overflow value
    NotANumber, // "nan" or text that is no number
    Empty,      // no current at all
    Outlier,    // a reading far from what its neighbours say (found by the analysis)
};

struct LeftOutReading {
    double bias = 0.0; // V
    int row = 0;       // as IvPoint::row; 0: named by its place among the points given
    LeftOutKind kind = LeftOutKind::Empty;
    double factor = std::numeric_limits<double>::quiet_NaN(); // outliers: the reading over what its neighbours say
    int point = 0; // its place among the points given (1: the first); 0 for those a reader passed
};

struct UsableCurve {
    std::vector<double> bias;       // V, strictly increasing
    std::vector<double> current;    // A, above the floor
    std::vector<double> logCurrent; // ln(current / 1 A)
    std::vector<int> source;        // each point's index among the points given
    int given = 0;
    int belowFloor = 0;             // left out: at or below the floor (and ≤ 0)
    int notPositive = 0;            // of those, the currents that are negative or zero
    std::vector<double> belowFloorBias; // V, the biases of those, increasing
    std::vector<LeftOutReading> missing; // the overflows among the points given
    std::string problem;            // empty when the curve can be analysed
};

// ammeterZero (A) is subtracted from every reading that is not an overflow,
// before the floor is applied.
UsableCurve usableCurve(const std::vector<IvPoint> &points, double floor, int minPoints, double ammeterZero = 0.0);

// The points left out, as words: "12 negative or zero and 30 more at or below
// the floor of 1e-12 A: ..." with what they suggest.
std::string leftOutText(const UsableCurve &curve, double floor);

// "25.50 V (row 82)", or "(point 82)" for a reading not from a file.
std::string readingName(double bias, int row, int point);

// The left-out readings of one kind as a sentence: "1 overflow reading at
// 25.50 V (row 82) left out"; empty when there are none of that kind.
std::string leftOutSentence(const std::vector<LeftOutReading> &readings, LeftOutKind kind);

// A bias as the sentences show it: at least two decimals, at most four.
std::string voltsText(double volts);

} // namespace iv
