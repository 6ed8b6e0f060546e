#pragma once
// What a paint is asked to show (PlotView) and where it put things
// (PlotGeometry), for the window's mouse and the exports.

#include "valuescale.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

// A reading of the main panel's left axis marked for what the drawing
// cannot say by itself: one the analysis left out (ringed, at the bottom
// edge where the axis cannot show it), an overflow (a triangle at the
// panel's top edge) or a missing one (an open triangle at the bottom edge).
struct ReadingMark {
    enum class Kind { LeftOut, Overflow, Missing } kind = Kind::LeftOut;
    double x = 0;     // on the x axis
    double value = 0; // on the left axis (LeftOut); unused for the others
};

struct PlotView {
    double x0 = 0, x1 = 1;            // the x range shown (ms since 1970, or volts for a sweep)
    std::optional<QPointF> pointer;   // the crosshair, in the painter's coordinates
    std::optional<QRectF> box;        // a zoom box being drawn
    QString message;                  // a note drawn over the plot (what was left out, a reread file)
    // Value ranges a user zoomed to, by axis key; an axis not here fits its data.
    std::map<QString, std::pair<double, double>> yRanges;
    // Places on the x axis marked by a vertical line and their label (an I-V curve's V_LD).
    std::vector<std::pair<double, QString>> xMarks;
    // Spans of the x axis shaded behind the panels (V_LD's spread).
    std::vector<std::pair<double, double>> xSpans;
    QString xSpanLegend; // what the spans are, for the legend
    // A note in a lane, by axis key (why an I-V curve has no V_LD).
    std::map<QString, QString> laneNotes;
    // Lines that stand for the run's own title (an I-V curve's file and analysis).
    QStringList title;
    // A picture: the legend names only what is drawn (there is nothing to click).
    bool legendShownOnly = false;
    std::vector<ReadingMark> readingMarks;
    QString readingNote; // what the marks are, in the main panel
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
