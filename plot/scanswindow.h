#pragma once
// Several I-V sweeps in a window: the figure of scanspicture.h drawn to the
// window's size, a crosshair with each file's reading at the bias under the
// pointer, and the File menu of every picture window (several files opened
// replace these).

#include "picturewindow.h"
#include "scanspicture.h"

class ScansWindow : public PictureWindow {
    Q_OBJECT
public:
    ScansWindow(std::vector<ScanCurve> scans, const QStringList &paths);

protected:
    bool openHere(const QStringList &paths) override;

private:
    void showScans(std::vector<ScanCurve> scans, const QStringList &paths);

    std::vector<ScanCurve> m_scans;
};
