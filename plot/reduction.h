#pragma once
// A trace reduced to what a pixel column can show: in every column the first,
// the lowest, the highest and the last value (in the order they came), so
// that no peak is lost however many rows share the column, and a line drawn
// through the points looks as the full trace does. A missing value, or a step
// between rows longer than maxStep, ends a segment: the line has a gap there.

#include <QPointF>
#include <vector>

struct ReducedTrace {
    std::vector<std::vector<QPointF>> segments; // in data units: x as given, y the value
};

// xs ascending; ys the values (NaN: missing); only rows with x0 <= x <= x1
// and the one just outside either end are used. columns > 0. maxStep <= 0:
// no step is a gap.
ReducedTrace reduceTrace(const std::vector<double> &xs, const std::vector<float> &ys, double x0, double x1,
                         int columns, double maxStep);

// The row range [first, last) that reduceTrace looks at for x0..x1.
std::pair<std::size_t, std::size_t> rowsAround(const std::vector<double> &xs, double x0, double x1);
