/*
 * Draws the axes of a plot whose panels, ranges and strip widths are worked out beforehand: grid
 * lines, ticks, labels, titles, frames and the note of left-out values. valueAxisWidth and
 * drawValueAxis build their labels and title lines with the same two helpers, so the strip that
 * one measures is the strip the other fills. Both need the same font, and the measured width has
 * to be in scale.axisWidth before drawing. The x axis hangs under the last panel, so the geometry
 * must hold at least one.
 */
#include "axes.h"

#include "plotstyle.h"
#include "ticks.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

using plotstyle::AXIS_WIDTH;
using plotstyle::FRAME;
using plotstyle::GRID;

void drawNumberXAxis(QPainter &p, const PlotGeometry &g, const QString &title, const QString &unit, bool withTicks)
{
    const QFontMetricsF fm(p.font());
    const double labelY = g.panels.back().bottom() + 4;
    // One tick for each 80 pixels, the width of a label's box below, but never fewer than two
    // asked for: a plot 400 wide asks for 5, one 100 wide for 2.
    ValueTicks ticks = valueTicks(g.x0, g.x1, std::max(2, int(g.plotArea.width() / 80)));
    if (!withTicks)
        ticks.values.clear();
    for (double v : ticks.values) {
        const double x = g.pixelOf(v);
        p.setPen(QPen(GRID, 1));
        for (const QRectF &panel : g.panels)
            p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(x - 40, labelY, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   unit.isEmpty() ? tickLabel(v, ticks) : siTickLabel(v, ticks, unit));
    }
    p.drawText(QRectF(g.plotArea.left(), labelY + fm.height() * 1.6, g.plotArea.width(), fm.height()),
               Qt::AlignHCenter, title);
}

void drawXAxis(QPainter &p, const RunData &run, const PlotGeometry &g)
{
    const QFontMetricsF fm(p.font());
    const QRectF &lastPanel = g.panels.back();
    const double labelY = lastPanel.bottom() + 4;
    auto gridLine = [&](double x) {
        p.setPen(QPen(GRID, 1));
        for (const QRectF &panel : g.panels)
            p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
        p.setPen(Qt::black);
    };
    // A run without rows has no x range yet: no ticks (not a day in 1970).
    const bool withTicks = run.rows() > 0;
    // The branch rests on the run's kind alone: a sweep without an axis column still gets a number
    // axis, its title built from an empty name. The title carries the volts, so the unit is passed
    // empty and the labels are plain numbers.
    if (const RunColumn *axis = run.sweepAxis(); run.kind == RunKind::Sweep) {
        drawNumberXAxis(p, g, (axis && axis->name == QLatin1String("vbias_point_V"))
                                  ? QStringLiteral("Bias set point (V)")
                              : (axis && axis->name == QLatin1String("vbias_V"))
                                  ? QStringLiteral("Bias, measured (V)")
                                  : traceName(axis ? axis->name : QString()) + QStringLiteral(" (V)"),
                        {}, withTicks);
        return;
    }
    const int maxTicks = std::max(2, int(g.plotArea.width() / 90));
    const TimeTicks ticks = withTicks ? timeTicks(g.x0, g.x1, maxTicks, localOffsetSeconds(g.x0)) : TimeTicks{};
    for (std::size_t i = 0; i < ticks.ms.size(); ++i) {
        const double x = g.pixelOf(ticks.ms[i]);
        gridLine(x);
        p.drawText(QRectF(x - 60, labelY, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, ticks.labels[int(i)]);
        if (!ticks.dates[int(i)].isEmpty())
            p.drawText(QRectF(x - 60, labelY + fm.height(), 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                       ticks.dates[int(i)]);
    }
    p.drawText(QRectF(g.plotArea.left(), labelY + fm.height() * 2, g.plotArea.width(), fm.height()), Qt::AlignHCenter,
               QStringLiteral("Local time"));
}

namespace {

// Labels in SI form with the unit; on a log scale each its own prefix.
std::vector<std::pair<double, QString>> tickLabels(const QFontMetricsF &fm, const ValueScale &scale,
                                                   const AxisPlan &plan, bool withTicks)
{
    std::vector<std::pair<double, QString>> labelled;
    if (!withTicks)
        return labelled;
    // One label for each 2.2 line heights: a panel 230 high with lines of 10 asks for 10, since
    // 230 / 22 is 10.45.
    const int maxTicks = std::max(2, int(scale.panel.height() / (fm.height() * 2.2)));
    if (scale.log) {
        for (double v : logTicks(scale.lo, scale.hi, maxTicks))
            labelled.emplace_back(v, siLogLabel(v, plan.unit));
    } else {
        const ValueTicks ticks = valueTicks(scale.lo, scale.hi, maxTicks);
        for (double v : ticks.values)
            labelled.emplace_back(v, siTickLabel(v, ticks, plan.unit, plan.keepUnit));
    }
    return labelled;
}

// The title along the panel: one line, or where that is longer than the
// panel, the words and then the unit ("Overvoltage − asked", "(mV)"), each
// cut to fit.
QStringList titleLines(const QFontMetricsF &fm, const QString &title, double length)
{
    if (fm.horizontalAdvance(title) <= length)
        return {title};
    // The last bracket starts the unit, so "Bias (V)" gives "Bias" and "(V)". A title with no
    // bracket, or with one as its first character, stays whole and is just cut.
    const int open = int(title.lastIndexOf(u'('));
    QStringList lines = open > 0 ? QStringList{title.left(open).trimmed(), title.mid(open)} : QStringList{title};
    for (QString &line : lines)
        line = fm.elidedText(line, Qt::ElideRight, length);
    return lines;
}

// Between the title and the labels, and between the labels and the ticks.
constexpr double TITLE_GAP = 4, TICK_ROOM = 6;

double titleRoom(const QFontMetricsF &fm, int lines) { return 2 + lines * fm.height() + TITLE_GAP; }

} // namespace

double valueAxisWidth(const QFontMetricsF &fm, const ValueScale &scale, const AxisPlan &plan, bool withTicks)
{
    double widest = 0;
    for (const auto &label : tickLabels(fm, scale, plan, withTicks))
        widest = std::max(widest, fm.horizontalAdvance(label.second));
    const auto lines = int(titleLines(fm, plan.title, scale.panel.height()).size());
    return std::max(AXIS_WIDTH, std::ceil(titleRoom(fm, lines) + widest + TICK_ROOM));
}

void drawValueAxis(QPainter &p, const ValueScale &scale, const AxisPlan &plan, bool withTicks)
{
    const QFontMetricsF fm(p.font());
    const bool left = plan.left;
    const QStringList title = titleLines(fm, plan.title, scale.panel.height());
    // The labels fill the strip between the title and the ticks.
    const double room = titleRoom(fm, int(title.size()));
    // The sum of valueAxisWidth turned round: a strip of 67 leaves 67 - 21 - 6 = 40 for the
    // labels. A strip too narrow for the title leaves 0, not a negative width.
    const double labelWidth = std::max(0.0, scale.axisWidth - room - TICK_ROOM);
    for (const auto &[v, label] : tickLabels(fm, scale, plan, withTicks)) {
        const double y = scale.pixelOf(v);
        if (plan.grid) {
            p.setPen(QPen(GRID, 1));
            p.drawLine(QPointF(scale.panel.left(), y), QPointF(scale.panel.right(), y));
        }
        p.setPen(QPen(FRAME, 1));
        const double x = left ? scale.panel.left() : scale.panel.right();
        p.drawLine(QPointF(x, y), QPointF(left ? x - 4 : x + 4, y));
        const QRectF box = left ? QRectF(x - TICK_ROOM - labelWidth, y - fm.height() / 2, labelWidth, fm.height())
                                : QRectF(x + TICK_ROOM, y - fm.height() / 2, labelWidth, fm.height());
        p.setPen(Qt::black);
        p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
    }
    // Guides: values worth seeing at a glance (the kit's ±5 mV grid).
    for (double v : plan.guides) {
        // Works whichever end of the scale is the greater; a guide outside the range would land
        // outside the panel.
        if (!withTicks || v < std::min(scale.lo, scale.hi) || v > std::max(scale.lo, scale.hi))
            continue;
        const double y = scale.pixelOf(v);
        p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1, Qt::DashLine));
        p.drawLine(QPointF(scale.panel.left(), y), QPointF(scale.panel.right(), y));
    }
    p.save();
    const double x = left ? scale.panel.left() - scale.axisWidth + 2 : scale.panel.right() + scale.axisWidth - 2;
    p.translate(x, scale.panel.center().y());
    p.rotate(left ? -90 : 90);
    p.setPen(Qt::black);
    for (int i = 0; i < title.size(); ++i)
        p.drawText(QRectF(-scale.panel.height() / 2, i * fm.height(), scale.panel.height(), fm.height()),
                   Qt::AlignCenter, title[i]);
    p.restore();
}

void drawLeftOutNote(QPainter &p, const ValueScale &scale, long long leftOut)
{
    if (leftOut <= 0)
        return;
    const QFontMetricsF fm(p.font());
    const QString text = QStringLiteral("%1 value%2 ≤ 0 left out (log scale)").arg(leftOut).arg(leftOut == 1 ? "" : "s");
    const QRectF box(scale.panel.left() + 4, scale.panel.top() + 3, fm.horizontalAdvance(text) + 8, fm.height() + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRect(box);
    p.setPen(QColor(0x90, 0x50, 0x00));
    p.drawText(box, Qt::AlignCenter, text);
}

void drawFrames(QPainter &p, const PlotGeometry &g)
{
    p.setPen(QPen(FRAME, 1));
    // drawRect fills with the painter's brush, and drawLeftOutNote leaves one set; without this
    // line the frames could paint over the panels.
    p.setBrush(Qt::NoBrush);
    for (const QRectF &panel : g.panels)
        p.drawRect(panel);
}
