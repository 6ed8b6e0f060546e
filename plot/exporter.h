#pragma once
// A run written out: as a picture (PNG or SVG, chosen by the file's ending),
// drawn by paintPlot at the size asked for, or the rows of an x range as CSV.

#include "plotpainter.h"

#include <QSize>
#include <functional>
#include <QString>

// Empty on success, else why it failed ("cannot write run.png: Permission denied").
QString exportPicture(const QString &path, QSize size, const RunData &run, const std::vector<TraceSpec> &traces,
                      const PlotView &view);

// Any drawing (a calibration's) written as exportPicture writes a run's;
// title: the SVG's.
QString exportDrawing(const QString &path, QSize size, const QString &title,
                      const std::function<void(QPainter &, const QRectF &)> &paint);

// The "#" lines, the header and the rows whose x lies in x0..x1, as evalkit
// writes them (times in ISO 8601 UTC, numbers with a dot); a text column (a
// track's action) keeps each row's words, quoted where CSV needs it.
QString exportCsv(const QString &path, const RunData &run, double x0, double x1);

// ".png" or ".svg" (any case): the picture types exportPicture writes.
bool isPictureName(const QString &path);
