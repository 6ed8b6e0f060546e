#pragma once
// Files chosen in a window's File > Open, each kind shown in a window of its
// own kind: a calibration, a run, or several I-V sweeps in one figure.

#include <QString>
#include <QStringList>

// Opens a new window for paths (closed, it is deleted). Empty on success,
// else why not ("Cannot open x.csv: ...").
QString openInNewWindow(const QStringList &paths);
