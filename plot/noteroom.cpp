/*
 * Finds a corner for a note by giving each of the panel's four corners a cost, and draws the
 * wrapped text there on a nearly opaque box.
 */
#include "noteroom.h"

#include <limits>

QRectF NoteRoom::place(const QRectF &panel, QSizeF size)
{
    const QRectF inner = panel.adjusted(4, 4, -4, -4);
    const QPointF corners[] = {inner.topLeft(), QPointF(inner.right() - size.width(), inner.top()),
                               QPointF(inner.left(), inner.bottom() - size.height()),
                               QPointF(inner.right() - size.width(), inner.bottom() - size.height())};
    QRectF best;
    // Any finite cost beats this, so the first corner is always accepted to begin with.
    double bestCost = std::numeric_limits<double>::infinity();
    for (const QPointF &corner : corners) {
        const QRectF box(corner, size);
        // A label covered is far worse than a few points.
        double cost = 0;
        for (const QRectF &t : taken)
            cost += box.intersects(t) ? 1e6 : 0;
        for (const QPointF &pt : points)
            cost += box.contains(pt) ? 1 : 0;
        // Strictly less, so a tie keeps the earlier corner: costs of 30, 12, 12 and 40 choose the
        // top right.
        if (cost < bestCost) {
            bestCost = cost;
            best = box;
        }
    }
    taken.push_back(best);
    return best;
}

void drawNote(QPainter &p, NoteRoom &room, const QRectF &panel, const QString &text, const QColor &color,
              double maxWidth)
{
    if (text.isEmpty())
        return;
    const QFontMetricsF fm(p.font());
    // In a panel 300 px wide, a maxWidth of 420 becomes 284; the floor of 40 keeps a tiny panel
    // from giving a useless width.
    const double width = std::max(40.0, std::min(maxWidth, panel.width() - 16));
    const QRectF bound = fm.boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap, text);
    const QSizeF size(bound.width() + 10, std::min(bound.height() + 6, panel.height() - 8));
    const QRectF box = room.place(panel, size);
    p.save();
    p.setPen(QPen(QColor(0xd0, 0xd0, 0xd0), 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    p.setPen(color);
    p.drawText(box.adjusted(5, 3, -5, -3), Qt::TextWordWrap, text);
    p.restore();
}
