/*
 * Shows one calibration at a time: openHere reads and checks the file, and showProfile stores its
 * profile and hands the base window a painter that draws from the stored copy.
 */
#include "calibrationwidget.h"

#include "calibrationpicture.h"

#include <QMessageBox>
#include <variant>

CalibrationWindow::CalibrationWindow(const SipmProfile &profile, const QString &path)
{
    showProfile(profile, path);
}

void CalibrationWindow::showProfile(const SipmProfile &profile, const QString &path)
{
    // Stored first: the title below is made from m_profile, and the painter reads it at each
    // drawing.
    m_profile = profile;
    showDrawing(path, calibrationTitle(m_profile).join(QStringLiteral(" — ")),
                [this](QPainter &p, const QRectF &area, std::optional<QPointF> pointer) {
                    paintCalibration(p, area, m_profile, pointer);
                });
}

bool CalibrationWindow::openHere(const QStringList &paths)
{
    if (paths.size() != 1)
        return false;
    const auto text = calibrationFileText(paths.front());
    if (!text)
        return false;
    auto parsed = calibrationOf(paths.front(), *text);
    if (const QString *why = std::get_if<QString>(&parsed))
        QMessageBox::warning(this, tr("Open"), *why);
    else
        showProfile(std::get<SipmProfile>(parsed), paths.front());
    // True even after the warning, since the file was taken as a calibration.
    return true;
}
