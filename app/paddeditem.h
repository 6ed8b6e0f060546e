#pragma once
// A grid cell's widget with its own outer spacing: the layout gives the item
// its cell, the item keeps the margins free and places the widget in the
// rest by its alignment.

#include <QMargins>
#include <QWidgetItem>

class PaddedItem : public QWidgetItem {
public:
    PaddedItem(QWidget *widget, QMargins margins) : QWidgetItem(widget), m_margins(margins) {}

    QMargins margins() const { return m_margins; }

    QSize sizeHint() const override { return grow(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return grow(QWidgetItem::minimumSize()); }
    QSize maximumSize() const override { return grow(QWidgetItem::maximumSize()); }
    void setGeometry(const QRect &rect) override { QWidgetItem::setGeometry(rect.marginsRemoved(m_margins)); }
    QRect geometry() const override { return QWidgetItem::geometry().marginsAdded(m_margins); }

private:
    QSize grow(QSize size) const
    {
        const int w = size.width() >= QWIDGETSIZE_MAX ? size.width() : size.width() + m_margins.left() + m_margins.right();
        const int h = size.height() >= QWIDGETSIZE_MAX ? size.height() : size.height() + m_margins.top() + m_margins.bottom();
        return {w, h};
    }

    QMargins m_margins;
};
