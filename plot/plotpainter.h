#pragma once
// Draws a run: the one painting function behind the window, the PNG and the
// SVG. It puts the parts together in order: the layout (title, legend,
// panels), the traces reduced to the pixel columns, each axis's scale, the
// bands, the axes, the traces and what goes over them. Each part lives in a
// file of its own.

#include "plotgeometry.h"
#include "plotlayout.h"
#include "plotrange.h"
#include "rundata.h"
#include "tracereducer.h"
#include "traces.h"

#include <QPainter>
#include <QRectF>
#include <vector>

// reducer: what the window keeps from one paint of the run to the next; null
// for a single paint.
PlotGeometry paintPlot(QPainter &painter, const QRectF &area, const RunData &run,
                       const std::vector<TraceSpec> &traces, const PlotView &view, TraceReducer *reducer = nullptr);
