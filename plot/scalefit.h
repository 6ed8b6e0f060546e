#pragma once
// Each value axis's range: what its shown traces reach within the x range
// drawn, padded, with the range the axis always shows; a range the user
// zoomed to instead, where there is one. On a log scale only values above 0
// count; the others are left out and counted.

#include "lanes.h"
#include "plotgeometry.h"
#include "reduction.h"
#include "rundata.h"

#include <vector>

struct FittedScale {
    ValueScale scale;
    long long leftOut = 0; // rows in view with a value a log scale cannot show
};

std::vector<FittedScale> fitScales(const RunData &run, const std::vector<AxisPlan> &plans, const std::vector<TraceSpec> &traces,
                                   const std::vector<ReducedTrace> &reduced, const PlotView &view,
                                   const PlotGeometry &g);
