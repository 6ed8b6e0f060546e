#pragma once
// The spans drawn behind every panel of a time run: where TempOK was No and
// where the bias supply was off (the Yes/No columns reading 0), and where a
// track held or clamped (its action). Each band is one row of a table, with
// its legend text and colour.

#include "plotgeometry.h"
#include "rundata.h"

#include <QColor>
#include <QPainter>
#include <vector>

struct BandSpec {
    QString legend;
    QColor color;
    int column = -1;       // the run's column the band is read from
    QString word;          // empty: the band covers rows where the column reads 0;
                           // else rows whose text starts with it (a track's action)
    bool covers(const RunData &run, std::size_t row) const;
};

// The bands the run has (a band's legend entry only where some row is in it); none for a sweep.
std::vector<BandSpec> bandsOf(const RunData &run);

// Rows in a band as pixel spans of the plot, merged where they touch.
std::vector<std::pair<double, double>> bandSpans(const RunData &run, const BandSpec &band, const PlotGeometry &g,
                                                 double maxStep);

// Every band over every panel, behind everything else.
void drawBands(QPainter &p, const RunData &run, const std::vector<BandSpec> &bands, const PlotGeometry &g);
