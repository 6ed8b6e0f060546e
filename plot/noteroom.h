#pragma once
// Where a note goes in a panel: in a corner that covers no label already
// drawn (a V_LD's, another note) nor a marked line, and the fewest of the
// traces' points. Each note placed is then taken too.

#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <vector>

struct NoteRoom {
    std::vector<QRectF> taken;   // px: labels, notes, marked lines
    std::vector<QPointF> points; // px: the traces' points

    // The first corner of panel (top left, top right, bottom left, bottom
    // right, 4 px in) with the least in it; the box is taken.
    QRectF place(const QRectF &panel, QSizeF size);
};

// A note of one or more lines on a white box, wrapped to at most maxWidth,
// placed by room in panel; its text colour given.
void drawNote(QPainter &p, NoteRoom &room, const QRectF &panel, const QString &text, const QColor &color,
              double maxWidth);
