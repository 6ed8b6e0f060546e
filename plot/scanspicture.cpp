/*
 * Turns sweep runs into curves and paints them in two stacked panels over one bias axis. scanOf
 * prepares a run once, with its points sorted by bias and its gaps stored as NaN; the painting and
 * readout functions then work from that ScanCurve alone. paintScans derives colours and ranges
 * from all the scans together, lays the figure out, draws it from the axes up to the crosshair,
 * and returns the geometry it used. Colours are matched to scans by index, so both lists must keep
 * the same order.
 */
#include "scanspicture.h"

#include "axes.h"
#include "ivsweep.h"
#include "overlays.h"
#include "plotlayout.h"
#include "runformat/runcolumns.h"
#include "ticks.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace {

// Averages the finite readings only; a run without the column, or with no finite value in it, has
// no mean rather than 0.
std::optional<double> meanTemperature(const RunData &run)
{
    const RunColumn *temp = run.column(QLatin1String(runcolumns::TEMP));
    double sum = 0;
    int n = 0;
    if (temp)
        for (float v : temp->values)
            if (std::isfinite(v)) {
                sum += double(v);
                ++n;
            }
    return n > 0 ? std::optional<double>(sum / n) : std::nullopt;
}

QString temperatureText(const ScanCurve &s)
{
    return s.temperatureC ? QString::number(*s.temperatureC, 'f', 2) + QStringLiteral(" °C") : QStringLiteral("? °C");
}

// Blue for the coldest scan through green to red for the warmest; one
// temperature (or none known) in a dark blue.
QColor temperatureColor(std::optional<double> t, double lo, double hi)
{
    // Also taken when no scan has a temperature, since lo is then still +infinity and hi
    // -infinity.
    if (!t || !(hi > lo))
        return QColor(0x1f, 0x5f, 0xbf);
    const double f = std::clamp((*t - lo) / (hi - lo), 0.0, 1.0);
    // The hue falls from 240 degrees (blue) to 0 (red). With scans from 10 to 30 °C, one at 20 °C
    // has f = 0.5 and hue 120, green.
    return QColor::fromHsvF(float((1.0 - f) * 240.0 / 360.0), 0.85f, 0.80f);
}

std::vector<QColor> colorsOf(const std::vector<ScanCurve> &scans)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const ScanCurve &s : scans)
        if (s.temperatureC) {
            lo = std::min(lo, *s.temperatureC);
            hi = std::max(hi, *s.temperatureC);
        }
    std::vector<QColor> colors;
    for (const ScanCurve &s : scans)
        colors.push_back(temperatureColor(s.temperatureC, lo, hi));
    return colors;
}

// The values here are the axes of a figure whose scans give no usable span.
struct Ranges {
    double x0 = 0, x1 = 1, i0 = 1e-12, i1 = 1e-6, ld0 = -0.1, ld1 = 1.1;
};

Ranges rangesOf(const std::vector<ScanCurve> &scans)
{
    // The log-derivative starts from -0.1..1.1 instead of an empty span, so that band is in view
    // however small the data are, and its axis does not jump between flat scans.
    double x0 = INFINITY, x1 = -INFINITY, i0 = INFINITY, i1 = -INFINITY, ld0 = -0.1, ld1 = 1.1;
    for (const ScanCurve &s : scans) {
        for (const QPointF &pt : s.current) {
            // Points whose current is NaN still widen the bias range, which keeps the overflow
            // markers inside the panel.
            x0 = std::min(x0, pt.x());
            x1 = std::max(x1, pt.x());
            // The current axis is logarithmic, so zero and negative currents must not reach its
            // limits.
            if (pt.y() > 0) {
                i0 = std::min(i0, pt.y());
                i1 = std::max(i1, pt.y());
            }
        }
        for (const double d : s.analysis.logDerivative)
            if (std::isfinite(d)) {
                ld0 = std::min(ld0, d);
                ld1 = std::max(ld1, d);
            }
    }
    Ranges r;
    if (x1 > x0)
        std::tie(r.x0, r.x1) = paddedRange(x0, x1);
    // Equality is enough here, because paddedLogRange opens a single value out to half and double.
    if (i1 >= i0)
        std::tie(r.i0, r.i1) = paddedLogRange(i0, i1);
    std::tie(r.ld0, r.ld1) = paddedRange(ld0, ld1);
    return r;
}

// The main panel and the log-derivative's lane below it, under the title and legend.
ScansGeometry layOut(const QRectF &area, double top, const PlotLayout &layout, const Ranges &r)
{
    ScansGeometry s;
    const QFontMetricsF fm(layout.font);
    s.g.x0 = r.x0;
    s.g.x1 = r.x1;
    s.g.leftAxis = layout.leftAxis;
    // Three text lines and 10 pixels are kept free below for the x axis. The 80 pixel minimum wins
    // in a very low area, and the plot then reaches past that margin.
    s.g.plotArea = QRectF(area.left() + layout.leftAxis, top, area.width() - layout.leftAxis - layout.rightAxis,
                          std::max(80.0, area.bottom() - fm.height() * 3 - 10 - top));
    const QRectF &plot = s.g.plotArea;
    // A plot 400 pixels high gives a lane of 120 and a main panel of 270, with the gap of 10
    // between them.
    const double gap = 10, lane = std::max(60.0, plot.height() * 0.3);
    s.g.panels = {QRectF(plot.left(), plot.top(), plot.width(), plot.height() - lane - gap),
                  QRectF(plot.left(), plot.bottom() - lane, plot.width(), lane)};
    s.current.panel = s.g.panels[0];
    s.current.log = true;
    s.current.lo = r.i0;
    s.current.hi = r.i1;
    s.current.key = QStringLiteral("L");
    s.logDerivative.panel = s.g.panels[1];
    s.logDerivative.lo = r.ld0;
    s.logDerivative.hi = r.ld1;
    s.logDerivative.key = QStringLiteral("lane:log_derivative");
    s.current.axisWidth = s.logDerivative.axisWidth = layout.leftAxis;
    return s;
}

// Draws the points as separate polylines, broken at each value that is not finite or that the
// scale cannot show. On the log axis a current of zero or less therefore interrupts the line. A
// point with a gap on both sides leaves no mark, as a polyline needs two.
void drawCurve(QPainter &p, const std::vector<QPointF> &points, const ValueScale &scale, const PlotGeometry &g,
               const QColor &color)
{
    QPolygonF line;
    p.setPen(QPen(color, 1.6));
    const auto flush = [&] {
        if (line.size() > 1)
            p.drawPolyline(line);
        line.clear();
    };
    for (const QPointF &pt : points) {
        if (!std::isfinite(pt.y()) || !scale.shows(pt.y())) {
            flush(); // a gap stays a gap
            continue;
        }
        line << QPointF(g.pixelOf(pt.x()), scale.pixelOf(pt.y()));
    }
    flush();
}

void drawScan(QPainter &p, const ScanCurve &s, const ScansGeometry &sg, const QColor &color)
{
    p.save();
    // Clipping keeps a curve from running into the other panel; the extra pixel spares a line that
    // lies along the edge.
    p.setClipRect(sg.current.panel.adjusted(-1, -1, 1, 1));
    drawCurve(p, s.current, sg.current, sg.g, color);
    p.setClipRect(sg.logDerivative.panel.adjusted(-1, -1, 1, 1));
    std::vector<QPointF> ld;
    for (std::size_t k = 0; k < s.analysis.bias.size(); ++k)
        ld.emplace_back(s.analysis.bias[k], s.analysis.logDerivative[k]);
    drawCurve(p, ld, sg.logDerivative, sg.g, color);
    // The markers are drawn unclipped so that one at the side of the panel keeps its full
    // triangle.
    p.setClipping(false);
    p.setPen(QPen(color, 1.2));
    p.setBrush(color);
    for (const double v : s.overflowBias) {
        const double px = sg.g.pixelOf(v), y = sg.current.panel.top() + 1;
        p.drawPolygon(QPolygonF{QPointF(px, y), QPointF(px - 5, y + 9), QPointF(px + 5, y + 9)});
    }
    p.setBrush(Qt::NoBrush);
    p.restore();
}

// Each V_LD: a dashed line in its scan's colour through both panels, its
// value beside it at the top, a row lower where another label is.
void drawVldMarks(QPainter &p, const std::vector<ScanCurve> &scans, const std::vector<QColor> &colors,
                  const ScansGeometry &sg, NoteRoom &room)
{
    const QFontMetricsF fm(p.font());
    // A V_LD outside the bias range gets neither a line nor a label.
    const auto marked = [&](const IvAnalysis &a) { return a.ok() && a.vbdV >= sg.g.x0 && a.vbdV <= sg.g.x1; };
    // Every line first, so that no label is drawn across another scan's line.
    for (const ScanCurve &s : scans)
        if (marked(s.analysis))
            room.taken.emplace_back(sg.g.pixelOf(s.analysis.vbdV) - 2, sg.g.plotArea.top(), 4, sg.g.plotArea.height());
    // The second pass draws and labels. Each line was entered above as a strip 4 pixels wide, and
    // each label's box joins the same list, so later labels are placed with the earlier ones
    // known.
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const IvAnalysis &a = scans[i].analysis;
        if (!marked(a))
            continue;
        const double px = sg.g.pixelOf(a.vbdV);
        p.setPen(QPen(colors[i], 1.2, Qt::DashLine));
        for (const QRectF &panel : sg.g.panels)
            p.drawLine(QPointF(px, panel.top()), QPointF(px, panel.bottom()));
        const QString label = QStringLiteral("V_LD %1 V").arg(a.vbdV, 0, 'f', 3);
        const QRectF box = markLabelBox(px, fm.horizontalAdvance(label) + 8, fm.height() + 2, sg.g.panels.front(), room);
        room.taken.push_back(box);
        p.setPen(Qt::NoPen);
        // Nearly opaque white keeps the label readable over the curves drawn before it.
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawRect(box);
        p.setPen(colors[i]);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

} // namespace

// Builds the curve in steps: pick the current column, analyse the run, order its points by bias,
// then store each point with its current or a gap. The string alternative is the reason shown to
// the user, with a general one when ivCurrentProblem has nothing to say.
std::variant<ScanCurve, QString> scanOf(const RunData &run, const QString &file, const QString &currentColumn)
{
    const QString current = ivCurrentColumn(run, currentColumn);
    if (current.isEmpty()) {
        const QString why = ivCurrentProblem(run, currentColumn);
        return why.isEmpty() ? QStringLiteral("not a sweep of the bias with a captured current") : why;
    }
    ScanCurve s;
    s.file = file;
    const QString bias = QLatin1String(runcolumns::VBIAS);
    s.analysis = analyseIvRun(run, bias, current);
    s.temperatureC = s.analysis.peakTemperatureC ? s.analysis.peakTemperatureC : meanTemperature(run);
    const RunColumn &x = *run.column(bias), &amps = *run.column(current);
    // Row numbers are sorted instead of the values, so bias, current and reading stay matched.
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < run.rows(); ++r)
        if (s.analysis.readings[r] != IvReading::NoPoint)
            order.push_back(r);
    // The stable sort keeps readings at the same bias in the order they were taken.
    std::stable_sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t b) { return x.values[a] < x.values[b]; });
    for (const std::size_t r : order) {
        const IvReading reading = s.analysis.readings[r];
        if (reading == IvReading::Overflow)
            s.overflowBias.push_back(double(x.values[r]));
        // Other readings, overflows among them, keep their place on the bias axis with NaN as
        // current, so drawCurve breaks the line there instead of bridging it. Drawn currents have
        // the ammeter's zero taken off: 5.2 pA with a zero of 0.2 pA is stored as 5.0 pA.
        const bool drawn = reading == IvReading::Used || reading == IvReading::LeftOut;
        s.current.emplace_back(double(x.values[r]),
                               drawn ? double(amps.values[r]) - s.analysis.ammeterZeroA : IvAnalysis::NaN);
    }
    return s;
}

// Returns two lines: the count with the temperature span, then the scans joined by dots. The span
// is left out when no scan has a temperature, and an ammeter zero is mentioned only where one was
// subtracted.
QStringList scansTitle(const std::vector<ScanCurve> &scans)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const ScanCurve &s : scans)
        if (s.temperatureC) {
            lo = std::min(lo, *s.temperatureC);
            hi = std::max(hi, *s.temperatureC);
        }
    QString first = QStringLiteral("I-V sweeps: %1 files").arg(scans.size());
    if (hi >= lo)
        first += QStringLiteral(", %1 to %2 °C at their peaks").arg(lo, 0, 'f', 2).arg(hi, 0, 'f', 2);
    QStringList each;
    for (const ScanCurve &s : scans)
        each << s.file + ": " + (s.analysis.ok() ? vldText(s.analysis) : QStringLiteral("no V_LD"))
                    + (s.analysis.ammeterZeroA != 0.0
                           ? QStringLiteral(", ammeter zero %1 pA").arg(s.analysis.ammeterZeroA * 1e12, 0, 'f', 1)
                           : QString());
    return {first, each.join(QStringLiteral(" · "))};
}

QStringList scansReadout(const std::vector<ScanCurve> &scans, double biasV)
{
    QStringList lines{QStringLiteral("bias %1 V").arg(biasV, 0, 'f', 3)};
    for (const ScanCurve &s : scans) {
        // The strict comparison lets the earlier point win a tie: with readings at 1.0 and 1.5 V,
        // a pointer at 1.25 V reads the one at 1.0 V. A nearest point that is a gap shows "-"
        // rather than the next good reading.
        const QPointF *nearest = nullptr;
        for (const QPointF &pt : s.current)
            if (!nearest || std::abs(pt.x() - biasV) < std::abs(nearest->x() - biasV))
                nearest = &pt;
        if (!nearest)
            continue;
        lines << temperatureText(s) + QStringLiteral(" at %1 V: ").arg(nearest->x(), 0, 'f', 3)
                     + (std::isfinite(nearest->y()) ? siLogLabel(nearest->y(), QStringLiteral("A")) : QStringLiteral("-"));
    }
    return lines;
}

// The painter's state is saved and restored around everything, so the caller's pen, brush and clip
// survive. The order of drawing matters: labels go over the curves, frames over both, and the
// crosshair on top.
ScansGeometry paintScans(QPainter &p, const QRectF &area, const std::vector<ScanCurve> &scans,
                         std::optional<QPointF> pointer)
{
    p.save();
    p.fillRect(area, Qt::white);
    const std::vector<QColor> colors = colorsOf(scans);
    // The legend as the plot's: one line of each scan's colour.
    std::vector<TraceSpec> legend;
    std::vector<LegendEntry> entries;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        TraceSpec t;
        t.name = temperatureText(scans[i]) + " (" + scans[i].file + ")";
        t.color = colors[i];
        legend.push_back(t);
        entries.push_back({{}, t.name, int(i), {}});
    }
    const Ranges r = rangesOf(scans);
    AxisPlan currentPlan{QStringLiteral("L"), 0, true, true, QStringLiteral("Current (A)"), QStringLiteral("A"), {},
                         true, {}};
    AxisPlan ldPlan{QStringLiteral("lane:log_derivative"), 1, true, true, QStringLiteral("d ln I/dV (1/V)"), {}, {},
                    false, {}};
    PlotLayout layout;
    layout.leftAxis = layout.rightAxis = plotstyle::AXIS_WIDTH;
    // layOut takes the layout by reference and needs the top that layOutTitleAndLegend returns, so
    // it reads the layout after that call.
    ScansGeometry sg = layOut(area, layOutTitleAndLegend(layout, area, p.font(), scansTitle(scans), entries), layout, r);
    const QFontMetricsF fm(layout.font);
    // The width of the tick labels is known only once the scales have their panels, so the figure
    // is laid out with a standard width and once more if the labels need more. Both axes take the
    // wider of the two, which keeps the panels' left edges aligned.
    const double wider = std::max(valueAxisWidth(fm, sg.current, currentPlan), valueAxisWidth(fm, sg.logDerivative, ldPlan));
    if (wider > layout.leftAxis) {
        layout.leftAxis = wider;
        sg = layOut(area, layOutTitleAndLegend(layout, area, p.font(), scansTitle(scans), entries), layout, r);
    }
    drawTitleAndLegend(p, layout, legend);
    drawNumberXAxis(p, sg.g, QStringLiteral("Bias, measured (V)"), QString());
    drawValueAxis(p, sg.current, currentPlan);
    drawValueAxis(p, sg.logDerivative, ldPlan);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < scans.size(); ++i)
        drawScan(p, scans[i], sg, colors[i]);
    NoteRoom room;
    drawVldMarks(p, scans, colors, sg, room);
    p.setRenderHint(QPainter::Antialiasing, false);
    drawFrames(p, sg.g);
    // Handed back with the geometry so that the caller can find the scales of both panels.
    sg.g.scales = {sg.current, sg.logDerivative};
    // The plot area includes the gap between the panels, so the crosshair does not flicker off
    // while the pointer crosses it.
    if (pointer && sg.g.plotArea.contains(*pointer)) {
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
        p.drawLine(QPointF(pointer->x(), sg.g.plotArea.top()), QPointF(pointer->x(), sg.g.plotArea.bottom()));
        drawReadout(p, *pointer, scansReadout(scans, sg.g.xOf(pointer->x())), sg.g.plotArea);
    }
    p.restore();
    return sg;
}
