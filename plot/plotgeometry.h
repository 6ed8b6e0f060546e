#pragma once
// What a paint is asked to show (PlotView) and where it put things
// (PlotGeometry), for the window's mouse and the exports.

#include "valuescale.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

struct PlotView {
    double x0 = 0, x1 = 1;            // the x range shown (ms since 1970, or volts for a sweep)
    std::optional<QPointF> pointer;   // the crosshair, in the painter's coordinates
    std::optional<QRectF> box;        // a zoom box being drawn
    QString message;                  // a note drawn over the plot (what was left out, a reread file)
    // Value ranges a user zoomed to, by axis key; an axis not here fits its data.
    std::map<QString, std::pair<double, double>> yRanges;
    // Places on the x axis marked by a vertical line and their label (an I-V curve's V_LD).
    std::vector<std::pair<double, QString>> xMarks;
    // A note in a lane, by axis key (why an I-V curve has no V_LD).
    std::map<QString, QString> laneNotes;
};

struct PlotGeometry {
    QRectF plotArea;                  // all panels; x maps the same in each
    std::vector<QRectF> panels;       // the main panel first, then the lanes
    std::vector<std::pair<QRectF, int>> legend; // an entry's area and its trace (index into the traces)
    std::vector<ValueScale> scales;   // every value axis drawn
    double x0 = 0, x1 = 1;
    double leftAxis = plotstyle::AXIS_WIDTH, rightAxis = plotstyle::AXIS_WIDTH; // px: the axis strips

    double pixelOf(double x) const { return plotArea.left() + (x - x0) / (x1 - x0) * plotArea.width(); }
    double xOf(double pixel) const { return x0 + (pixel - plotArea.left()) / plotArea.width() * (x1 - x0); }
};
