/*
 * Paints the shown traces of a run from points that were reduced beforehand. Each trace looks up
 * the value scale whose key matches its axis, is clipped to that scale's panel, and becomes either
 * status marks or a line. A line's points are first turned into pixels and cut into segments, then
 * filled column by column or stroked as one path, depending on their density, the paint device and
 * the pen style. The reduced traces are read by the index of their trace, so both lists must have
 * the same order.
 */
#include "tracepaint.h"

#include "lanes.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <cmath>

namespace {

const QColor STATUS_OK(0x2c, 0x9a, 0x3c);
const QColor STATUS_FAILED(0xd0, 0x10, 0x10);

// One segment of a dense trace as a vertical span per pixel column, each
// reaching back to where the column before ended so that the line has no
// break; a jump over empty columns is drawn as a line.
void fillColumnSpans(QPainter &p, const std::vector<QPointF> &segment, const QColor &color)
{
    // Points at (10.2, 50), (10.7, 40) and (11.1, 30) fill column 10 from 40 to 50; column 11 then
    // starts from the last y, 40, and fills 30 to 40.
    long column = 0;
    double top = 0, bottom = 0;
    QPointF last;
    bool open = false;
    // The extra 1 in the height gives a flat span, top equal to bottom, one pixel instead of
    // nothing.
    auto flush = [&] {
        if (open)
            p.fillRect(QRectF(double(column), std::floor(top), 1, std::floor(bottom) - std::floor(top) + 1), color);
    };
    for (const QPointF &at : segment) {
        // Floor, not a bare cast, which would put x = -0.5 into column 0 along with 0.5.
        const long c = long(std::floor(at.x()));
        if (open && c == column) {
            top = std::min(top, at.y());
            bottom = std::max(bottom, at.y());
        } else {
            flush();
            // The joining line covers the empty columns, so the new span starts at the point's own
            // y and does not reach back.
            if (open && c > column + 1) {
                p.drawLine(last, at);
                top = bottom = at.y();
            } else {
                top = std::min(open ? last.y() : at.y(), at.y());
                bottom = std::max(open ? last.y() : at.y(), at.y());
            }
            column = c;
            open = true;
        }
        last = at;
    }
    // A span is filled only when the column changes, so the last one is still pending here.
    flush();
}

void drawStatusMarks(QPainter &p, const ReducedTrace &reduced, const ValueScale &scale, const PlotGeometry &g)
{
    for (const auto &segment : reduced.segments) {
        for (const QPointF &pt : segment) {
            const QPointF at(g.pixelOf(pt.x()), scale.pixelOf(pt.y()));
            if (pt.y() == 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(STATUS_OK);
                p.drawEllipse(at, 3.5, 3.5);
            } else {
                p.setPen(QPen(STATUS_FAILED, 2));
                p.drawLine(at + QPointF(-4, -4), at + QPointF(4, 4));
                p.drawLine(at + QPointF(-4, 4), at + QPointF(4, -4));
            }
        }
    }
}

void drawLine(QPainter &p, const std::vector<std::vector<QPointF>> &segments, const TraceSpec &t, bool sweep,
              double plotWidth)
{
    std::size_t points = 0;
    for (const auto &segment : segments)
        points += segment.size();
    // A dense trace (more points than a third of the columns) on a picture
    // of pixels: each column's span filled at once, tens of times faster than
    // stroking the same lines, and the same pixels.
    const bool dense = double(points) > plotWidth / 3;
    // SVG output keeps a stroked path, which stays a line at any zoom; column rectangles would fix
    // it to one pixel grid.
    const bool pixels = p.paintEngine() && p.paintEngine()->type() != QPaintEngine::SVG;
    // Filled spans cannot show dashes or dots, so those styles are stroked however dense they are.
    if (dense && pixels && t.style == Qt::SolidLine) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(t.color, 1));
        for (const auto &segment : segments)
            fillColumnSpans(p, segment, t.color);
        p.setRenderHint(QPainter::Antialiasing, true);
        return;
    }
    QPainterPath path;
    for (const auto &segment : segments) {
        // A lone point has no line to stroke, so a tiny circle keeps it visible between two gaps.
        if (segment.size() == 1) {
            path.addEllipse(segment.front(), 1.2, 1.2);
            continue;
        }
        path.moveTo(segment.front());
        // For y values 5, 5, 5, 5, 8 only the first, fourth and fifth points enter the path. The
        // last point is always added, so a flat end keeps its full length.
        for (std::size_t k = 1; k < segment.size(); ++k) {
            // A flat stretch (a set point) is one line, not a point per column.
            if (k + 1 < segment.size() && segment[k].y() == segment[k - 1].y() && segment[k + 1].y() == segment[k].y())
                continue;
            path.lineTo(segment[k]);
        }
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(t.color, dense ? 1.0 : 1.6, t.style, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    if (sweep) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.color);
        for (const auto &segment : segments)
            for (const QPointF &at : segment)
                p.drawEllipse(at, 3, 3);
    }
}

} // namespace

std::vector<std::vector<QPointF>> pixelSegments(const ReducedTrace &reduced, const TraceSpec &trace,
                                                const ValueScale &scale, const PlotGeometry &g)
{
    std::vector<std::vector<QPointF>> out;
    for (const auto &segment : reduced.segments) {
        bool open = false;
        for (const QPointF &pt : segment) {
            // The scale is asked about the shown value, after offset and factor: with offset 3 and
            // factor 1000, 3.005 is placed as 5.
            const double v = trace.shownValue(pt.y());
            if (!scale.shows(v)) {
                open = false;
                continue;
            }
            if (!open)
                out.emplace_back();
            // A segment is created only when a point is about to go in, so none is empty and
            // drawLine can take its front.
            open = true;
            out.back().emplace_back(g.pixelOf(pt.x()), scale.pixelOf(v));
        }
    }
    return out;
}

void drawTraces(QPainter &p, const RunData &run, const std::vector<TraceSpec> &traces,
                const std::vector<ReducedTrace> &reduced, const PlotGeometry &g)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceSpec &t = traces[i];
        if (!t.shown)
            continue;
        const QString key = axisKey(t);
        const ValueScale *scale = nullptr;
        for (const ValueScale &s : g.scales)
            if (s.key == key)
                scale = &s;
        // A trace whose axis has no scale in this geometry is left out of the picture.
        if (!scale)
            continue;
        p.save();
        // One pixel of margin keeps a line that runs along the panel's edge from losing half its
        // width. The clip ends with the restore below.
        p.setClipRect(scale->panel.adjusted(-1, -1, 1, 1));
        if (t.statusMarks)
            drawStatusMarks(p, reduced[i], *scale, g);
        else
            drawLine(p, pixelSegments(reduced[i], t, *scale, g), t, run.kind == RunKind::Sweep, g.plotArea.width());
        p.restore();
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}
