#pragma once
// What is drawn over the traces: "No rows yet", the zoom box being drawn,
// the crosshair with the values of the row nearest the pointer, and a
// message (what was left out, a file read again).

#include "plotgeometry.h"
#include "rundata.h"
#include "traces.h"

#include <QPainter>
#include <vector>

void drawNoRows(QPainter &p, const RunData &run, const PlotGeometry &g);
void drawZoomBox(QPainter &p, const PlotView &view);
void drawCrosshair(QPainter &p, const RunData &run, const std::vector<TraceSpec> &traces, const PlotView &view,
                   const PlotGeometry &g);
// The marked places on the x axis (a line through every panel, its label at
// the top of the main one), and each lane's note.
void drawXMarks(QPainter &p, const PlotView &view, const PlotGeometry &g);
void drawLaneNotes(QPainter &p, const PlotView &view, const PlotGeometry &g);
void drawMessage(QPainter &p, const QString &message, const PlotGeometry &g);

// The crosshair's lines for one row: its time (or set point), then each shown
// trace's value, then the row's words (a track's action).
QStringList crosshairLines(const RunData &run, const std::vector<TraceSpec> &traces, std::size_t row);
