#pragma once
// Where the parts of a plot go: the title from the run's "#" lines, the
// legend (every trace, then the bands the run has), and the panels: the main
// one and a lane below it per other unit, all over one x axis. Laid out
// first, drawn by the parts that follow.

#include "bands.h"
#include "plotgeometry.h"
#include "plotstyle.h"
#include "rundata.h"
#include "traces.h"

#include <QFont>
#include <QPainter>
#include <vector>

struct LegendEntry {
    QRectF area;
    QString text;
    int trace = -1;  // index into the traces, or -1 for a band
    QColor band;
};

struct PlotLayout {
    QFont font, titleFont;
    std::vector<std::pair<QRectF, QString>> title; // each line's place and its text, cut to fit
    std::vector<LegendEntry> legend;
    QRectF plotArea;
    std::vector<QRectF> panels;   // the main panel, then one per lane
    std::vector<QString> lanes;   // the lanes' keys, in panel order
    double leftAxis = 0, rightAxis = 0; // px: the axis strips beside the panels
};

// axes: the widths of the left and the right axis strip (at least AXIS_WIDTH).
PlotLayout layOutPlot(const QRectF &area, const QFont &base, const RunData &run, const std::vector<TraceSpec> &traces,
                      const std::vector<BandSpec> &bands,
                      std::pair<double, double> axes = {plotstyle::AXIS_WIDTH, plotstyle::AXIS_WIDTH});

// The title's lines (the first in bold) and the legend's entries placed
// across area, between layout's axis strips; returns where the panels begin.
double layOutTitleAndLegend(PlotLayout &layout, const QRectF &area, const QFont &base, const QStringList &title,
                            std::vector<LegendEntry> entries);

// The title and the legend (a trace switched off in grey).
void drawTitleAndLegend(QPainter &p, const PlotLayout &layout, const std::vector<TraceSpec> &traces);

// "Log of kit NI1234 · power firmware ... · started 2026-03-04 12:00:00"; then the command line, if any.
QStringList titleLines(const RunData &run);
