#pragma once
// The axes: the x axis (local time, or a sweep's set point) with grid lines
// through every panel and labels under the last; each value axis with its
// ticks, labels and title beside its panel.

#include "lanes.h"
#include "plotgeometry.h"
#include "rundata.h"

#include <QPainter>

void drawXAxis(QPainter &p, const RunData &run, const PlotGeometry &g);

void drawValueAxis(QPainter &p, const ValueScale &scale, const AxisPlan &plan);

// Every panel's frame.
void drawFrames(QPainter &p, const PlotGeometry &g);
