/*
 * Keeps the scans on show and hands the base window a drawing function that repaints them at any
 * size.
 */
#include "scanswindow.h"

#include "scanfiles.h"

#include <QMessageBox>

ScansWindow::ScansWindow(std::vector<ScanCurve> scans, const QStringList &paths)
{
    showScans(std::move(scans), paths);
}

void ScansWindow::showScans(std::vector<ScanCurve> scans, const QStringList &paths)
{
    m_scans = std::move(scans);
    // The function reads m_scans at each paint, so the member is set first.
    showDrawing(paths.value(0), scansTitle(m_scans).join(QStringLiteral(" — ")),
                [this](QPainter &p, const QRectF &area, std::optional<QPointF> pointer) {
                    paintScans(p, area, m_scans, pointer);
                });
    setWindowTitle(tr("%1 I-V sweeps — EvalKit plot").arg(m_scans.size()));
}

bool ScansWindow::openHere(const QStringList &paths)
{
    // False leaves a single file to the caller.
    if (paths.size() < 2)
        return false;
    ScanFiles files = readScanFiles(paths);
    if (!files.error.isEmpty())
        QMessageBox::warning(this, tr("Open"), files.error);
    else
        showScans(std::move(files.scans), paths);
    // True even after a failed read: the warning was shown and the old figure stays.
    return true;
}
