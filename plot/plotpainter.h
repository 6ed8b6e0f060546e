#pragma once
// Draws a run: the one painting function behind the window, the PNG and the
// SVG. A title from the run's "#" lines, a legend, the main panel (volts on
// the left axis, degrees on the right, bands where TempOK was No or the bias
// supply off) and a lane per other unit below, all over one x axis: local
// time for a time run, the set point for a sweep.

#include "reduction.h"
#include "rundata.h"
#include "traces.h"

#include <QPainter>
#include <QRectF>
#include <optional>
#include <vector>

struct PlotView {
    double x0 = 0, x1 = 1;            // the x range shown (ms since 1970, or volts for a sweep)
    std::optional<QPointF> pointer;   // the crosshair, in the painter's coordinates
    std::optional<QRectF> box;        // a zoom box being drawn
    QString message;                  // a note drawn over the plot (what was left out, a reread file)
};

struct PlotGeometry {
    QRectF plotArea;                  // all panels; x maps the same in each
    std::vector<QRectF> panels;       // the main panel first, then the lanes
    std::vector<std::pair<QRectF, int>> legend; // an entry's area and its trace (index into the traces)
    double x0 = 0, x1 = 1;

    double pixelOf(double x) const { return plotArea.left() + (x - x0) / (x1 - x0) * plotArea.width(); }
    double xOf(double pixel) const { return x0 + (pixel - plotArea.left()) / plotArea.width() * (x1 - x0); }
};

// What the x axis spans: the run's whole time (or set point range), padded for a sweep.
std::pair<double, double> fullRange(const RunData &run);

// The x values the traces are drawn against: the row times, or a sweep's set points.
const std::vector<double> &xValues(const RunData &run, std::vector<double> &storage);

// The longest step between rows still drawn as a line: three usual steps (0 for a sweep: none).
double gapStep(const RunData &run);

// What one paint leaves for the next in a window: the traces as last reduced
// (a paint that moves only the crosshair or the box reduces nothing), and the
// block summaries that make a reduction of many rows quick. Drop it when the
// run is read again.
struct ReductionCache {
    const RunData *run = nullptr;
    std::size_t rows = 0;
    double x0 = 0, x1 = 0;
    int columns = 0;
    std::vector<int> traceColumns;
    std::vector<ReducedTrace> reduced;
    // Block summaries per column of the run, for the same gap step; they
    // grow with the run.
    double blockStep = -1;
    std::vector<std::vector<RowBlock>> blocks;
};

PlotGeometry paintPlot(QPainter &painter, const QRectF &area, const RunData &run,
                       const std::vector<TraceSpec> &traces, const PlotView &view, ReductionCache *cache = nullptr);

// "Log of kit NI1234 · power firmware ... · started 2026-03-04 12:00:00"; then the command line, if any.
QStringList titleLines(const RunData &run);
