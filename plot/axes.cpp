#include "axes.h"

#include "plotstyle.h"
#include "ticks.h"

#include <QFontMetricsF>

using plotstyle::AXIS_WIDTH;
using plotstyle::FRAME;
using plotstyle::GRID;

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
    if (const RunColumn *axis = run.sweepAxis(); run.kind == RunKind::Sweep) {
        ValueTicks ticks = valueTicks(g.x0, g.x1, std::max(2, int(g.plotArea.width() / 80)));
        if (!withTicks)
            ticks.values.clear();
        for (double v : ticks.values) {
            const double x = g.pixelOf(v);
            gridLine(x);
            p.drawText(QRectF(x - 40, labelY, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop, tickLabel(v, ticks));
        }
        p.drawText(QRectF(g.plotArea.left(), labelY + fm.height() * 1.6, g.plotArea.width(), fm.height()),
                   Qt::AlignHCenter, (axis && axis->name == QLatin1String("vbias_point_V"))
                                         ? QStringLiteral("Bias set point (V)")
                                     : (axis && axis->name == QLatin1String("vbias_V"))
                                         ? QStringLiteral("Bias, measured (V)")
                                         : traceName(axis ? axis->name : QString()) + QStringLiteral(" (V)"));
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

void drawValueAxis(QPainter &p, const ValueScale &scale, const AxisPlan &plan, bool withTicks)
{
    const QFontMetricsF fm(p.font());
    const bool left = plan.left;
    const int maxTicks = std::max(2, int(scale.panel.height() / (fm.height() * 2.2)));
    // Labels in SI form with the unit; on a log scale each its own prefix.
    std::vector<std::pair<double, QString>> labelled;
    if (!withTicks) {
    } else if (scale.log) {
        for (double v : logTicks(scale.lo, scale.hi, maxTicks))
            labelled.emplace_back(v, siLogLabel(v, plan.unit));
    } else {
        const ValueTicks ticks = valueTicks(scale.lo, scale.hi, maxTicks);
        for (double v : ticks.values)
            labelled.emplace_back(v, siTickLabel(v, ticks, plan.unit));
    }
    for (const auto &[v, label] : labelled) {
        const double y = scale.pixelOf(v);
        if (plan.grid) {
            p.setPen(QPen(GRID, 1));
            p.drawLine(QPointF(scale.panel.left(), y), QPointF(scale.panel.right(), y));
        }
        p.setPen(QPen(FRAME, 1));
        const double x = left ? scale.panel.left() : scale.panel.right();
        p.drawLine(QPointF(x, y), QPointF(left ? x - 4 : x + 4, y));
        const QRectF box = left ? QRectF(x - AXIS_WIDTH + 18, y - fm.height() / 2, AXIS_WIDTH - 24, fm.height())
                                : QRectF(x + 6, y - fm.height() / 2, AXIS_WIDTH - 24, fm.height());
        p.setPen(Qt::black);
        p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
    }
    // Guides: values worth seeing at a glance (the kit's ±5 mV grid).
    for (double v : plan.guides) {
        if (!withTicks || v < std::min(scale.lo, scale.hi) || v > std::max(scale.lo, scale.hi))
            continue;
        const double y = scale.pixelOf(v);
        p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1, Qt::DashLine));
        p.drawLine(QPointF(scale.panel.left(), y), QPointF(scale.panel.right(), y));
    }
    // A title longer than a short lane: its unit alone ("(mA)"), or cut.
    QString shown = plan.title;
    if (fm.horizontalAdvance(shown) > scale.panel.height()) {
        const int open = int(plan.title.lastIndexOf(u'('));
        shown = open >= 0 ? plan.title.mid(open) : plan.title;
        shown = fm.elidedText(shown, Qt::ElideRight, scale.panel.height());
    }
    p.save();
    const double x = left ? scale.panel.left() - AXIS_WIDTH + 2 : scale.panel.right() + AXIS_WIDTH - 2;
    p.translate(x, scale.panel.center().y());
    p.rotate(left ? -90 : 90);
    p.setPen(Qt::black);
    p.drawText(QRectF(-scale.panel.height() / 2, 0, scale.panel.height(), fm.height()), Qt::AlignCenter, shown);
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
    p.setBrush(Qt::NoBrush);
    for (const QRectF &panel : g.panels)
        p.drawRect(panel);
}
