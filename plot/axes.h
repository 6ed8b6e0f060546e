#pragma once
// The axes: the x axis (local time, or a sweep's set point) with grid lines
// through every panel and labels under the last; each value axis with its
// ticks, labels and title beside its panel.

#include "lanes.h"
#include "plotgeometry.h"
#include "rundata.h"

#include <QFontMetricsF>
#include <QPainter>

void drawXAxis(QPainter &p, const RunData &run, const PlotGeometry &g);

// An x axis of numbers (a sweep's volts, a calibration's degrees): grid lines
// through every panel, tick labels with unit (plain numbers for none) and the
// title under the last panel.
void drawNumberXAxis(QPainter &p, const PlotGeometry &g, const QString &title, const QString &unit,
                     bool withTicks = true);

// withTicks false: the title alone (a run without rows has no values to mark).
void drawValueAxis(QPainter &p, const ValueScale &scale, const AxisPlan &plan, bool withTicks = true);

// The width of the strip a value axis needs beside its panel (at least
// AXIS_WIDTH): its widest tick label and its title, which goes on two lines
// (the words, then the unit) where one is longer than the panel is high.
double valueAxisWidth(const QFontMetricsF &fm, const ValueScale &scale, const AxisPlan &plan, bool withTicks = true);

// A log lane's note of the values it cannot show: "3 values ≤ 0 left out".
void drawLeftOutNote(QPainter &p, const ValueScale &scale, long long leftOut);

// Every panel's frame.
void drawFrames(QPainter &p, const PlotGeometry &g);
