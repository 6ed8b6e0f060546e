#pragma once
// A calibration file in a window: the picture of calibrationpicture.h, drawn
// to the window's size, and File > Export as PNG or SVG.

#include "sipmprofile.h"

#include <QMainWindow>

class CalibrationWindow : public QMainWindow {
    Q_OBJECT
public:
    CalibrationWindow(const SipmProfile &profile, const QString &path);

private:
    void exportPicture(const QString &kind);

    SipmProfile m_profile;
    QString m_path;
};
