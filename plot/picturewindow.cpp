/*
 * Shows one drawing, supplied as a callback, in a widget that fills a main window, and writes the
 * same drawing to a picture file. showDrawing hands the callback to the view and keeps a copy in
 * the window. The view calls it on each repaint with the pointer position that the mouse events
 * last set or cleared, while an export calls the window's copy with no pointer. Files chosen from
 * the menu are offered to openHere first and go to a new window only if it declines them.
 */
#include "picturewindow.h"

#include "exporter.h"
#include "windowopen.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>

PictureView::PictureView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(480, 320);
    // Without tracking, move events arrive only while a button is held, and the crosshair would
    // not follow a bare pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so every paint has to cover the whole rectangle;
    // paintEvent fills it white while no drawing is set.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::setPaint(Paint paint)
{
    m_paint = std::move(paint);
    update();
}

void PictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_paint)
        m_paint(painter, QRectF(rect()), m_pointer);
    else
        painter.fillRect(rect(), Qt::white);
}

void PictureView::mouseMoveEvent(QMouseEvent *event)
{
    m_pointer = event->position();
    update();
}

void PictureView::leaveEvent(QEvent *)
{
    // An empty pointer, not a position outside the view, is what tells the drawing to leave out
    // the crosshair.
    m_pointer.reset();
    update();
}

PictureWindow::PictureWindow() : m_view(new PictureView(this))
{
    setCentralWidget(m_view);
    resize(1100, 750);
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), QKeySequence::Open, this, &PictureWindow::chooseFiles);
    QMenu *exportMenu = file->addMenu(tr("&Export"));
    exportMenu->addAction(tr("Picture as &PNG..."), this, [this] { exportPicture(QStringLiteral("png")); });
    exportMenu->addAction(tr("Picture as &SVG..."), this, [this] { exportPicture(QStringLiteral("svg")); });
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
}

void PictureWindow::showDrawing(const QString &path, const QString &title, PictureView::Paint paint)
{
    m_path = path;
    m_title = title;
    // The copy for exports must be taken before the next line moves paint away.
    m_paint = paint;
    m_view->setPaint(std::move(paint));
    setWindowTitle(QStringLiteral("%1 — EvalKit plot").arg(QFileInfo(path).fileName()));
}

// The base class takes no files, so its choices open in new windows; a subclass overrides this to
// reuse its own.
bool PictureWindow::openHere(const QStringList &) { return false; }

void PictureWindow::chooseFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("Open a run, a calibration or several I-V sweeps"), QFileInfo(m_path).path(),
        tr("Runs and calibrations of evalkit (*.csv *.jsonl *.json);;All files (*)"));
    if (paths.isEmpty() || openHere(paths))
        return;
    if (const QString error = openInNewWindow(paths); !error.isEmpty())
        QMessageBox::warning(this, tr("Open"), error);
}

void PictureWindow::exportPicture(const QString &kind)
{
    const QFileInfo info(m_path);
    const QString path = QFileDialog::getSaveFileName(this, tr("Export picture"),
                                                      info.dir().filePath(info.completeBaseName() + "." + kind),
                                                      kind.toUpper() + QStringLiteral(" (*.") + kind + u')');
    if (path.isEmpty())
        return;
    // The picture without the crosshair.
    const QString error = exportDrawing(path.endsWith("." + kind) ? path : path + "." + kind, m_view->size(), m_title,
                                        [this](QPainter &p, const QRectF &area) { m_paint(p, area, std::nullopt); });
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Export"), error);
    else
        statusBar()->showMessage(tr("Wrote %1").arg(path), 5000);
}
