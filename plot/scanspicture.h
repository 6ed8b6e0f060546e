#pragma once
// Several I-V sweeps in one figure: each file's current (log) and its
// log-derivative in a lane below, over one axis of the measured bias,
// coloured by the file's temperature (blue the coldest, red the warmest),
// each V_LD marked by a line in its colour. The legend names each file with
// its temperature and V_LD; a reading that overflowed is marked at the top
// edge in its file's colour.

#include "ivanalysis.h"
#include "plotgeometry.h"
#include "rundata.h"

#include <QPainter>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

struct ScanCurve {
    QString file;                       // the name shown
    std::optional<double> temperatureC; // at the peak; else the mean of the scan's temp_C
    IvAnalysis analysis;
    std::vector<QPointF> current;       // (bias V, current A) of the readings drawn
    std::vector<double> overflowBias;   // V: the readings that overflowed
};

// The scan a sweep run makes, or why it is none ("no captured current",
// the --current column's problem).
std::variant<ScanCurve, QString> scanOf(const RunData &run, const QString &file, const QString &currentColumn = {});

// "I-V sweeps: 3 files, 10.02 to 29.98 °C at their peaks", then each file's V_LD.
QStringList scansTitle(const std::vector<ScanCurve> &scans);

// What a paint of the scans put where (for the window's crosshair).
struct ScansGeometry {
    PlotGeometry g;
    ValueScale current, logDerivative;
};

// pointer: the window's crosshair (its readout names each file's reading nearest the bias there).
ScansGeometry paintScans(QPainter &p, const QRectF &area, const std::vector<ScanCurve> &scans,
                         std::optional<QPointF> pointer = std::nullopt);

// The readout at a bias: the bias, then each file's nearest reading.
QStringList scansReadout(const std::vector<ScanCurve> &scans, double biasV);
