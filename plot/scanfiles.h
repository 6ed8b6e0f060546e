#pragma once
// Several I-V sweep files read whole for one figure (scanspicture.h): each
// one a sweep of the bias with a captured current, or the reading stops at
// the first that is not, naming it.

#include "scanspicture.h"

#include <QStringList>
#include <vector>

struct ScanFiles {
    std::vector<ScanCurve> scans; // in the order given
    QString error;                // "iv3.csv: no rows yet"; empty when every file is a scan
    QStringList issues;           // lines left out of the files, "iv2.csv:7: ..."
};

ScanFiles readScanFiles(const QStringList &paths, const QString &currentColumn = {});
