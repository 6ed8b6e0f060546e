#pragma once
// The look every part of a plot shares: the room for a value axis, the grid
// and frame colours, the text size.

#include <QColor>

namespace plotstyle {
constexpr double AXIS_WIDTH = 74; // the least; wider where its labels need it
constexpr int FONT_PIXELS = 12;
constexpr int TITLE_PIXELS = 14;
inline const QColor GRID(0xe4, 0xe4, 0xe4);
inline const QColor FRAME(0x80, 0x80, 0x80);
inline const QColor MARK(0xb0, 0x10, 0x60);         // a marked place on the x axis (V_LD)
inline const QColor MARK_SPAN(0xb0, 0x10, 0x60, 40); // and the span around it (its spread)
} // namespace plotstyle
