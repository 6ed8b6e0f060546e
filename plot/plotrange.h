#pragma once
// The x axis of a run: what it spans, the values the rows are drawn at, the
// step that counts as a gap, and the row nearest a point on it.

#include "rundata.h"

#include <utility>
#include <vector>

// What the x axis spans: the run's whole time (or set point range), padded for a sweep.
std::pair<double, double> fullRange(const RunData &run);

// The x values the traces are drawn against: the row times, or a sweep's set points.
const std::vector<double> &xValues(const RunData &run, std::vector<double> &storage);

// The longest step between rows still drawn as a line: three usual steps (0 for a sweep: none).
double gapStep(const RunData &run);
constexpr double GAP_STEPS = 3;

// The row nearest x: by halving for times (sorted), by looking at each for a
// sweep's set points (which may go down). xs not empty.
std::size_t nearestRow(const std::vector<double> &xs, double x, bool sorted);
