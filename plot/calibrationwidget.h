#pragma once
// A calibration file in a window: the picture of calibrationpicture.h drawn
// to the window's size, a crosshair with the nearest point's values, and the
// File menu of every picture window (a calibration opened replaces this one).

#include "picturewindow.h"
#include "link/sipmprofile.h"

class CalibrationWindow : public PictureWindow {
    Q_OBJECT
public:
    CalibrationWindow(const SipmProfile &profile, const QString &path);

protected:
    bool openHere(const QStringList &paths) override;

private:
    void showProfile(const SipmProfile &profile, const QString &path);

    SipmProfile m_profile;
};
