/*
 * Paints what lies over the traces: the crosshair and its readout, the zoom box, shaded spans,
 * marks, notes and messages. Positions come from the geometry's scales and panels, what to show
 * from the view and the run. The marks and notes share one NoteRoom: each adds the space it uses,
 * and a later one keeps clear of it where it can. Marks therefore have to be drawn before the
 * notes that should avoid them.
 */
#include "overlays.h"

#include "plotrange.h"
#include "plotstyle.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <cmath>

namespace {

// Six significant digits, with an exponent where that is shorter: 28.1234567 reads 28.1235 and
// 1234567 reads 1.23457e+06.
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
    // A box dragged leftwards or upwards has a negative width or height, which normalized turns
    // round.
    p.drawRect(view.box->normalized());
}

// Builds the readout's text for one row: its x first, then the shown traces, then any words. The
// row must exist, as the columns are indexed without a check.
QStringList crosshairLines(const RunData &run, const std::vector<TraceSpec> &traces, std::size_t row)
{
    const bool sweep = run.kind == RunKind::Sweep;
    QStringList lines;
    if (sweep) {
        const RunColumn *axis = run.sweepAxis();
        // With no x column chosen the axis is the set point; otherwise it is the measured bias. A
        // sweep without an axis column reads as NaN.
        lines << (run.xColumn.isEmpty() ? QStringLiteral("set point %1 V") : QStringLiteral("bias %1 V"))
                     .arg(valueText(axis ? double(axis->values[row]) : NAN));
    } else {
        // Times are kept as doubles in milliseconds, so they are rounded to the nearest one and
        // not cut off.
        lines << QDateTime::fromMSecsSinceEpoch(qint64(std::llround(run.timeMs[row])))
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    for (const auto &t : traces) {
        if (!t.shown)
            continue;
        // Goes through shownValue so that the number agrees with the curve as drawn, not with the
        // raw column. A missing value shows as "-", still followed by its unit.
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
    // The check for rows matters as much as the pointer's: with none, there is no nearest row to
    // index.
    if (!view.pointer || !g.plotArea.contains(*view.pointer) || run.rows() == 0)
        return;
    // Declared here so that it outlives xs, which may refer to it.
    std::vector<double> storage;
    const std::vector<double> &xs = xValues(run, storage);
    const std::size_t row = nearestRow(xs, g.xOf(view.pointer->x()), run.kind != RunKind::Sweep);
    const QStringList lines = crosshairLines(run, traces, row);
    const QFontMetricsF fm(p.font());
    // The line stands at the row's own x, not at the pointer, so it shows which reading the
    // numbers belong to.
    const double px = g.pixelOf(xs[row]);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
    p.drawLine(QPointF(px, g.plotArea.top()), QPointF(px, g.plotArea.bottom()));
    drawReadout(p, *view.pointer, lines, g.plotArea);
}

// Draws the lines in a box below and to the right of the pointer, flipped to the other side where
// it would leave area. The box is as wide as its longest line, plus 6 px at either side.
void drawReadout(QPainter &p, QPointF pointer, const QStringList &lines, const QRectF &area)
{
    const QFontMetricsF fm(p.font());
    double w = 0;
    for (const QString &line : lines)
        w = std::max(w, fm.horizontalAdvance(line));
    QRectF box(pointer.x() + 14, pointer.y() + 14, w + 12, lines.size() * fm.height() + 8);
    if (box.right() > area.right())
        box.moveRight(pointer.x() - 14);
    // Flips above the pointer, but never past the top of area: with the top at 20, a box 100 high
    // and the pointer at 90, the bottom goes to 120 rather than 76.
    if (box.bottom() > area.bottom())
        box.moveBottom(std::max(area.top() + box.height(), pointer.y() - 14));
    p.setPen(QPen(plotstyle::FRAME, 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    p.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(box.left() + 6, box.top() + 4 + i * fm.height(), w, fm.height()), Qt::AlignLeft, lines[i]);
}

void drawXSpans(QPainter &p, const PlotView &view, const PlotGeometry &g)
{
    for (const auto &[from, to] : view.xSpans) {
        // Cut to the visible range first. With 20 to 30 in view, a span from 31 to 33 becomes 31
        // to 30, and the test below drops it.
        const double left = g.pixelOf(std::max(from, g.x0)), right = g.pixelOf(std::min(to, g.x1));
        if (!(right > left))
            continue;
        // A span narrower than a pixel is widened to one, so that it does not vanish when zoomed
        // out.
        for (const QRectF &panel : g.panels)
            p.fillRect(QRectF(left, panel.top(), std::max(1.0, right - left), panel.height()), plotstyle::MARK_SPAN);
    }
}

// A mark's label: beside its line at the top of the main panel, right of it
// where it fits, else left; a row lower where something is drawn there already.
QRectF markLabelBox(double px, double w, double h, const QRectF &main, const NoteRoom &room)
{
    // Free of everything taken; else free of labels and notes, across
    // another mark's line (a strip a few px wide) where it must be.
    for (const double narrowest : {0.0, 8.0})
        for (int row = 0; row < 6; ++row)
            for (const bool right : {true, false}) {
                // For a line at 100 and a label 60 wide, the right box covers 104 to 164 and the
                // left one 36 to 96. Both sides of a row are tried before the next row down.
                const QRectF box(right ? px + 4 : px - 4 - w, main.top() + 4 + row * (h + 2), w, h);
                if (box.right() > main.right() || box.left() < main.left() || box.bottom() > main.bottom())
                    continue;
                bool free = true;
                // The first pass counts everything taken. The second ignores strips up to 8 px
                // wide, which lets a label cross the 6 px strips that drawXMarks reserves for its
                // lines.
                for (const QRectF &t : room.taken)
                    free = free && !(t.width() > narrowest && box.intersects(t));
                if (free)
                    return box;
            }
    // Nothing was free in six rows, so the label goes in the top row and may cover something.
    QRectF box(px + 4, main.top() + 4, w, h);
    if (box.right() > main.right())
        box.moveRight(px - 4);
    return box;
}

void drawXMarks(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room)
{
    const QFontMetricsF fm(p.font());
    const QColor color = plotstyle::MARK;
    for (const auto &[x, label] : view.xMarks) {
        // A NaN position fails this test as well and is not drawn.
        if (!(x >= g.x0 && x <= g.x1))
            continue;
        const double px = g.pixelOf(x);
        p.setPen(QPen(color, 1.5, Qt::DashLine));
        for (const QRectF &panel : g.panels) {
            p.drawLine(QPointF(px, panel.top()), QPointF(px, panel.bottom()));
            room.taken.emplace_back(px - 3, panel.top(), 6, panel.height()); // the peak under it
        }
        // The label starts 4 px from the line, so it clears this mark's own strip, which reaches
        // only 3 px.
        const QRectF box = markLabelBox(px, fm.horizontalAdvance(label) + 8, fm.height() + 2, g.panels.front(), room);
        // Taken at once, so that the label of a mark close by moves to the other side or a row
        // down.
        room.taken.push_back(box);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawRect(box);
        p.setPen(color);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

void drawReadingMarks(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room)
{
    const ValueScale *left = nullptr;
    for (const ValueScale &s : g.scales)
        if (s.key == QLatin1String("L"))
            left = &s;
    // The readings belong to the left axis; when no trace is shown on it there is no scale to
    // place them by.
    if (!left || view.readingMarks.empty())
        return;
    const QColor mark(0xc0, 0x30, 0x00);
    const QRectF &panel = left->panel;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const ReadingMark &m : view.readingMarks) {
        if (!(m.x >= g.x0 && m.x <= g.x1))
            continue;
        const double px = g.pixelOf(m.x);
        QPolygonF triangle;
        if (m.kind == ReadingMark::Kind::LeftOut) {
            // Ringed where the axis shows it, else (≤ 0 on a log axis) at the bottom edge.
            const bool shown = left->shows(m.value);
            // A value the axis cannot show gets its ring 8 px above the bottom edge, with a dotted
            // tail to tell it from a reading that really lies there.
            const QPointF at(px, shown ? left->pixelOf(m.value) : panel.bottom() - 8);
            if (!shown) {
                p.setPen(QPen(mark, 1, Qt::DotLine));
                p.drawLine(at - QPointF(0, 7), at - QPointF(0, 20));
            }
            p.setPen(QPen(mark, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at, 6.5, 6.5);
            room.taken.emplace_back(at.x() - 7, at.y() - 7, 14, 14);
            continue;
        }
        // At the panel's edge: an overflow at the top, pointing up; a
        // missing reading at the bottom.
        const bool top = m.kind == ReadingMark::Kind::Overflow;
        // The sign of d turns the shape over. At the top, the tip is at the edge, the base 10 px
        // below it and the tail ends 30 px below; at the bottom, the same runs upwards.
        const double y = top ? panel.top() + 1 : panel.bottom() - 1, d = top ? 10 : -10;
        triangle << QPointF(px, y) << QPointF(px - 6, y + d) << QPointF(px + 6, y + d);
        p.setPen(QPen(mark, 1.4));
        // Hollow for a missing reading, filled for an overflow.
        p.setBrush(m.kind == ReadingMark::Kind::Missing ? QBrush(Qt::white) : QBrush(mark));
        p.drawPolygon(triangle);
        p.setPen(QPen(mark, 1, Qt::DotLine));
        p.drawLine(QPointF(px, y + d), QPointF(px, y + 3 * d));
        // Reserves triangle and tail together. For a missing reading the tail's height is -20,
        // hence normalized before the two are united.
        room.taken.push_back(triangle.boundingRect().united(QRectF(px - 1, y + d, 2, 2 * d).normalized()));
    }
    p.restore();
}

void drawReadingNote(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room)
{
    if (!view.readingNote.isEmpty())
        drawNote(p, room, g.panels.front(), view.readingNote, QColor(0xc0, 0x30, 0x00), 420);
}

void drawLaneNotes(QPainter &p, const PlotView &view, const PlotGeometry &g, NoteRoom &room)
{
    // Notes are looked up by the scale's key, so a note for a lane that is not drawn is skipped.
    for (const ValueScale &s : g.scales) {
        const auto note = view.laneNotes.find(s.key);
        if (note != view.laneNotes.end())
            drawNote(p, room, s.panel, note->second, QColor(0x90, 0x50, 0x00), s.panel.width() * 0.45);
    }
}

void drawMessage(QPainter &p, const QString &message, const PlotGeometry &g, NoteRoom &room)
{
    if (message.isEmpty())
        return;
    const QFontMetricsF fm(p.font());
    const QRectF &panel = g.panels.front();
    const QRectF bound = fm.boundingRect(QRectF(0, 0, std::max(40.0, panel.width() * 0.6), 1000), Qt::TextWordWrap,
                                         message);
    // The extra 12 and 8 px are the margins of 6 and 4 px a side that the text is inset by below.
    const QRectF box = room.place(panel, QSizeF(bound.width() + 12, bound.height() + 8));
    p.setPen(QPen(QColor(0xb0, 0x60, 0x00), 1));
    p.setBrush(QColor(0xff, 0xf4, 0xe0, 235));
    p.drawRect(box);
    p.setPen(Qt::black);
    p.drawText(box.adjusted(6, 4, -6, -4), Qt::TextWordWrap, message);
}
