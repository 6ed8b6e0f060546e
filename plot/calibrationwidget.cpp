#include "calibrationwidget.h"

#include "calibrationpicture.h"
#include "exporter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>

namespace {

class CalibrationView : public QWidget {
public:
    CalibrationView(const SipmProfile &profile, QWidget *parent) : QWidget(parent), m_profile(profile)
    {
        setMinimumSize(480, 320);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintCalibration(painter, QRectF(rect()), m_profile);
    }

private:
    const SipmProfile &m_profile;
};

} // namespace

CalibrationWindow::CalibrationWindow(const SipmProfile &profile, const QString &path)
    : m_profile(profile), m_path(path)
{
    setCentralWidget(new CalibrationView(m_profile, this));
    resize(1100, 750);
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QMenu *exportMenu = file->addMenu(tr("&Export"));
    exportMenu->addAction(tr("Picture as &PNG..."), this, [this] { exportPicture(QStringLiteral("png")); });
    exportMenu->addAction(tr("Picture as &SVG..."), this, [this] { exportPicture(QStringLiteral("svg")); });
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
    setWindowTitle(QStringLiteral("%1 — EvalKit plot").arg(QFileInfo(path).fileName()));
}

void CalibrationWindow::exportPicture(const QString &kind)
{
    const QFileInfo info(m_path);
    const QString path = QFileDialog::getSaveFileName(this, tr("Export picture"),
                                                      info.dir().filePath(info.completeBaseName() + "." + kind),
                                                      kind.toUpper() + QStringLiteral(" (*.") + kind + u')');
    if (path.isEmpty())
        return;
    const QString error = exportDrawing(path.endsWith("." + kind) ? path : path + "." + kind, centralWidget()->size(),
                                        calibrationTitle(m_profile).join(QStringLiteral(" — ")),
                                        [this](QPainter &p, const QRectF &area) { paintCalibration(p, area, m_profile); });
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Export"), error);
    else
        statusBar()->showMessage(tr("Wrote %1").arg(path), 5000);
}
