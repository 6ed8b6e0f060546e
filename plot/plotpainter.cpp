#include "plotpainter.h"

#include "axes.h"
#include "bands.h"
#include "lanes.h"
#include "overlays.h"
#include "scalefit.h"
#include "tracepaint.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace {

// The traces' points in pixels, which a note should cover as few of as it can.
NoteRoom roomBeside(const std::vector<TraceSpec> &traces, const std::vector<ReducedTrace> &reduced,
                    const PlotGeometry &g)
{
    NoteRoom room;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        if (!traces[i].shown)
            continue;
        for (const ValueScale &s : g.scales)
            if (s.key == axisKey(traces[i]))
                for (const auto &segment : pixelSegments(reduced[i], traces[i], s, g))
                    room.points.insert(room.points.end(), segment.begin(), segment.end());
    }
    return room;
}

} // namespace

namespace {

// Where the plot's parts are, from its layout and the view's x range.
PlotGeometry geometryOf(const PlotLayout &l, const PlotView &view)
{
    PlotGeometry g;
    g.x0 = view.x0;
    g.x1 = view.x1 > view.x0 ? view.x1 : view.x0 + 1;
    g.plotArea = l.plotArea;
    g.panels = l.panels;
    g.leftAxis = l.leftAxis;
    g.rightAxis = l.rightAxis;
    for (const LegendEntry &e : l.legend)
        if (e.trace >= 0)
            g.legend.emplace_back(e.area, e.trace);
    return g;
}

// The marks and notes, where they cover no label, no marked line and the
// fewest points.
void drawNotes(QPainter &p, const std::vector<TraceSpec> &traces, const std::vector<ReducedTrace> &reduced,
               const std::vector<FittedScale> &fitted, const PlotView &view, const PlotGeometry &g)
{
    NoteRoom room = roomBeside(traces, reduced, g);
    drawReadingMarks(p, view, g, room);
    drawXMarks(p, view, g, room);
    drawReadingNote(p, view, g, room);
    for (const FittedScale &f : fitted)
        drawLeftOutNote(p, f.scale, f.leftOut, room);
    drawLaneNotes(p, view, g, room);
    drawMessage(p, view.message, g, room);
}

} // namespace

PlotGeometry paintPlot(QPainter &p, const QRectF &area, const RunData &run, const std::vector<TraceSpec> &traces,
                       const PlotView &view, TraceReducer *reducer)
{
    p.save();
    p.fillRect(area, Qt::white);
    const std::vector<BandSpec> bands = bandsOf(run);
    const LayoutText text{view.title.isEmpty() ? titleLines(run) : view.title, view.legendShownOnly,
                          view.xSpans.empty() ? QString() : view.xSpanLegend};
    PlotLayout layout = layOutPlot(area, p.font(), text, traces, bands);
    PlotGeometry g = geometryOf(layout, view);

    // Reduced once, to the first layout's columns: a wider axis below takes
    // a few of them, and the reduction's extremes stay the same.
    TraceReducer once(false);
    const int columns = std::max(1, int(std::ceil(g.plotArea.width())));
    const std::vector<ReducedTrace> &reduced =
        (reducer ? *reducer : once).reduce(run, traces, g.x0, g.x1, columns);
    const std::vector<AxisPlan> plans = axisPlans(traces);
    std::vector<FittedScale> fitted = fitScales(run, plans, traces, reduced, view, g);
    // Tick labels or a title wider than an axis's strip: the plot is laid
    // out again around the wider strip, so that nothing is cut.
    const QFontMetricsF fm(layout.font);
    double leftAxis = layout.leftAxis, rightAxis = layout.rightAxis;
    for (std::size_t i = 0; i < plans.size(); ++i)
        (plans[i].left ? leftAxis : rightAxis) = std::max(plans[i].left ? leftAxis : rightAxis,
                                                          valueAxisWidth(fm, fitted[i].scale, plans[i], run.rows() > 0));
    if (leftAxis > layout.leftAxis || rightAxis > layout.rightAxis) {
        layout = layOutPlot(area, p.font(), text, traces, bands, {leftAxis, rightAxis});
        g = geometryOf(layout, view);
        fitted = fitScales(run, plans, traces, reduced, view, g);
    }
    for (const FittedScale &f : fitted)
        g.scales.push_back(f.scale);
    drawTitleAndLegend(p, layout, traces);

    drawBands(p, run, bands, g);
    drawXSpans(p, view, g);
    drawXAxis(p, run, g);
    for (std::size_t i = 0; i < plans.size(); ++i)
        drawValueAxis(p, g.scales[i], plans[i], run.rows() > 0);
    drawFrames(p, g);
    drawTraces(p, run, traces, reduced, g);
    drawNotes(p, traces, reduced, fitted, view, g);
    drawNoRows(p, run, g);
    drawZoomBox(p, view);
    drawCrosshair(p, run, traces, view, g);
    p.restore();
    return g;
}
