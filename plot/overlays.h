#pragma once
// What is drawn over the traces: "No rows yet", the zoom box being drawn,
// the crosshair with the values of the row nearest the pointer, and a
// message (what was left out, a file read again).

#include "noteroom.h"
#include "plotgeometry.h"
#include "rundata.h"
#include "traces.h"

#include <QPainter>
#include <vector>

void drawNoRows(QPainter &p, const RunData &run, const PlotGeometry &g);
void drawZoomBox(QPainter &p, const PlotView &view);
void drawCrosshair(QPainter &p, const RunData &run, const std::vector<TraceSpec> &traces, const PlotView &view,
                   const PlotGeometry &g);
// The shaded spans of the x axis (V_LD's spread), behind the traces.
void drawXSpans(QPainter &p, const PlotView &view, const PlotGeometry &g);
// The marked places on the x axis (a line through every panel, its label at
// the top of the main one); the readings marked (ringed, or at an edge); and
// the notes, each where room has space for it: the marks' note, each lane's
// note and the message.
void drawXMarks(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room);
void drawReadingMarks(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room);
void drawReadingNote(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room);
void drawLaneNotes(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room);
void drawMessage(QPainter &p, const QString &message, const PlotGeometry &g, NoteRoom &room);

// The crosshair's readout: lines in a box beside the pointer, kept within area.
void drawReadout(QPainter &p, QPointF pointer, const QStringList &lines, const QRectF &area);

// Where a mark's label of w × h px goes: beside its line (at px) at the top of
// the main panel, right of it where it fits, else left; a row lower where
// room has something there already.
QRectF markLabelBox(double px, double w, double h, const QRectF &main, const NoteRoom &room);

// The crosshair's lines for one row: its time (or set point), then each shown
// trace's value, then the row's words (a track's action).
QStringList crosshairLines(const RunData &run, const std::vector<TraceSpec> &traces, std::size_t row);
