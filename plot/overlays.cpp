#include "overlays.h"

#include "plotrange.h"
#include "plotstyle.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <cmath>

namespace {

QString valueText(double v) { return QString::number(v, 'g', 6); }

} // namespace

void drawNoRows(QPainter &p, const RunData &run, const PlotGeometry &g)
{
    if (run.rows() > 0)
        return;
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.drawText(g.panels.front(), Qt::AlignCenter, QStringLiteral("No rows yet"));
}

void drawZoomBox(QPainter &p, const PlotView &view)
{
    if (!view.box)
        return;
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 1, Qt::DashLine));
    p.setBrush(QColor(0x1f, 0x5f, 0xbf, 40));
    p.drawRect(view.box->normalized());
}

QStringList crosshairLines(const RunData &run, const std::vector<TraceSpec> &traces, std::size_t row)
{
    const bool sweep = run.kind == RunKind::Sweep;
    QStringList lines;
    if (sweep) {
        const RunColumn *axis = run.sweepAxis();
        lines << (run.xColumn.isEmpty() ? QStringLiteral("set point %1 V") : QStringLiteral("bias %1 V"))
                     .arg(valueText(axis ? double(axis->values[row]) : NAN));
    } else {
        lines << QDateTime::fromMSecsSinceEpoch(qint64(std::llround(run.timeMs[row])))
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    for (const auto &t : traces) {
        if (!t.shown)
            continue;
        const double v = t.shownValue(run.columns[std::size_t(t.column)].values[row]);
        lines << t.name + ": " + (std::isnan(v) ? QStringLiteral("-") : valueText(v))
                     + (t.unit.isEmpty() ? QString() : " " + t.unit);
    }
    // The row's words: what a track did ("action: held: stale").
    for (const RunColumn &column : run.columns)
        if (column.text && !column.textAt(row).isEmpty())
            lines << column.name + ": " + column.textAt(row);
    return lines;
}

void drawCrosshair(QPainter &p, const RunData &run, const std::vector<TraceSpec> &traces, const PlotView &view,
                   const PlotGeometry &g)
{
    if (!view.pointer || !g.plotArea.contains(*view.pointer) || run.rows() == 0)
        return;
    std::vector<double> storage;
    const std::vector<double> &xs = xValues(run, storage);
    const std::size_t row = nearestRow(xs, g.xOf(view.pointer->x()), run.kind != RunKind::Sweep);
    const QStringList lines = crosshairLines(run, traces, row);
    const QFontMetricsF fm(p.font());
    const double px = g.pixelOf(xs[row]);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
    p.drawLine(QPointF(px, g.plotArea.top()), QPointF(px, g.plotArea.bottom()));
    double w = 0;
    for (const QString &line : lines)
        w = std::max(w, fm.horizontalAdvance(line));
    QRectF box(view.pointer->x() + 14, view.pointer->y() + 14, w + 12, lines.size() * fm.height() + 8);
    if (box.right() > g.plotArea.right())
        box.moveRight(view.pointer->x() - 14);
    if (box.bottom() > g.plotArea.bottom())
        box.moveBottom(std::max(g.plotArea.top() + box.height(), view.pointer->y() - 14));
    p.setPen(QPen(plotstyle::FRAME, 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    p.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(box.left() + 6, box.top() + 4 + i * fm.height(), w, fm.height()), Qt::AlignLeft, lines[i]);
}

void drawXMarks(QPainter &p, const PlotView &view, const PlotGeometry &g)
{
    const QFontMetricsF fm(p.font());
    const QColor color(0xb0, 0x10, 0x60);
    for (const auto &[x, label] : view.xMarks) {
        if (!(x >= g.x0 && x <= g.x1))
            continue;
        const double px = g.pixelOf(x);
        p.setPen(QPen(color, 1.5, Qt::DashLine));
        for (const QRectF &panel : g.panels)
            p.drawLine(QPointF(px, panel.top()), QPointF(px, panel.bottom()));
        const double w = fm.horizontalAdvance(label) + 8;
        const QRectF &main = g.panels.front();
        QRectF box(px + 4, main.top() + 4, w, fm.height() + 2);
        if (box.right() > main.right())
            box.moveRight(px - 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawRect(box);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

void drawLaneNotes(QPainter &p, const PlotView &view, const PlotGeometry &g)
{
    const QFontMetricsF fm(p.font());
    for (const ValueScale &s : g.scales) {
        const auto note = view.laneNotes.find(s.key);
        if (note == view.laneNotes.end())
            continue;
        const QRectF room = s.panel.adjusted(6, 4, -6, -4);
        const QRectF bound = fm.boundingRect(QRectF(0, 0, room.width() - 8, room.height()), Qt::TextWordWrap,
                                             note->second);
        const QRectF box(room.left(), room.top(), bound.width() + 8, std::min(bound.height() + 4, room.height()));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawRect(box);
        p.setPen(QColor(0x90, 0x50, 0x00));
        p.drawText(box.adjusted(4, 2, -4, -2), Qt::TextWordWrap, note->second);
    }
}

void drawMessage(QPainter &p, const QString &message, const PlotGeometry &g)
{
    if (message.isEmpty())
        return;
    const QFontMetricsF fm(p.font());
    const QRectF &panel = g.panels.front();
    const QRectF bound = fm.boundingRect(QRectF(0, 0, panel.width() - 24, 1000), Qt::TextWordWrap, message);
    const QRectF box(panel.left() + 6, panel.bottom() - bound.height() - 14, bound.width() + 12, bound.height() + 8);
    p.setPen(QPen(QColor(0xb0, 0x60, 0x00), 1));
    p.setBrush(QColor(0xff, 0xf4, 0xe0, 235));
    p.drawRect(box);
    p.setPen(Qt::black);
    p.drawText(box.adjusted(6, 4, -6, -4), Qt::TextWordWrap, message);
}
