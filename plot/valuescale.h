#pragma once
// A value axis: where a value lands in its panel, linear or logarithmic.

#include "plotstyle.h"

#include <QRectF>
#include <QString>
#include <cmath>

struct ValueScale {
    QString key;          // the axis: "L" (volts), "R" (degrees) or "lane:<lane>"
    QRectF panel;
    bool left = true;     // the axis is drawn on the panel's left
    double lo = 0, hi = 1; // the values at the panel's bottom and top (both > 0 on a log scale)
    bool log = false;
    double axisWidth = plotstyle::AXIS_WIDTH; // px: the strip beside the panel for its ticks, labels and title

    // Whether a value can be drawn (a log scale has no place for one <= 0).
    bool shows(double v) const { return !log || v > 0; }
    double pixelOf(double v) const
    {
        if (!log)
            return panel.bottom() - (v - lo) / (hi - lo) * panel.height();
        return panel.bottom() - (std::log10(v) - std::log10(lo)) / (std::log10(hi) - std::log10(lo)) * panel.height();
    }
    double valueAt(double pixel) const
    {
        const double f = (panel.bottom() - pixel) / panel.height();
        if (!log)
            return lo + f * (hi - lo);
        return std::pow(10.0, std::log10(lo) + f * (std::log10(hi) - std::log10(lo)));
    }
};
