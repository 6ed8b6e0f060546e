#pragma once
// The traces, each drawn on its axis's scale: a line through its reduced
// points (gaps left as gaps), a sweep's points as dots, a command's exit
// status as marks (failures in red).

#include "plotgeometry.h"
#include "reduction.h"
#include "rundata.h"
#include "traces.h"

#include <QPainter>
#include <vector>

void drawTraces(QPainter &p, const RunData &run, const std::vector<TraceSpec> &traces,
                const std::vector<ReducedTrace> &reduced, const PlotGeometry &g);

// A reduced trace in pixels on its scale: each segment cut where the scale
// cannot show a value (a log scale and a value <= 0).
std::vector<std::vector<QPointF>> pixelSegments(const ReducedTrace &reduced, const TraceSpec &trace,
                                                const ValueScale &scale, const PlotGeometry &g);
