/*
 * Builds the menus and toolbar around one PlotWidget and feeds it runs. openRun makes a RunSource,
 * hands it to the plot and connects its signals, so that each growth renews the status line and
 * the message in the plot. The exports take the view and traces from the plot at that moment, so
 * they match the screen. A calibration file goes to a separate window and leaves the run here as
 * it is.
 */
#include "plotwindow.h"

#include "calibrationpicture.h"
#include "calibrationwidget.h"
#include "exporter.h"
#include "plotoptions.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>
#include <variant>

namespace {

struct Span {
    const char *text;
    double minutes;
};
constexpr Span SPANS[] = {{"last 1 min", 1},  {"last 5 min", 5},   {"last 10 min", 10}, {"last 30 min", 30},
                          {"last 1 h", 60},   {"last 6 h", 360},   {"last 24 h", 1440}};

} // namespace

PlotWindow::PlotWindow() : m_plot(new PlotWidget(this)), m_rows(new QLabel(this))
{
    setCentralWidget(m_plot);
    resize(1280, 800);

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), QKeySequence::Open, this, &PlotWindow::chooseFile);
    QMenu *exportMenu = file->addMenu(tr("&Export"));
    exportMenu->addAction(tr("Picture as &PNG..."), this, [this] { exportPicture(QStringLiteral("png")); });
    exportMenu->addAction(tr("Picture as &SVG..."), this, [this] { exportPicture(QStringLiteral("svg")); });
    exportMenu->addAction(tr("Visible rows as &CSV..."), this, &PlotWindow::exportVisibleCsv);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    QAction *whole = view->addAction(tr("&Whole run"), m_plot, &PlotWidget::showWholeRun);
    whole->setShortcut(Qt::Key_Home);
    m_follow = view->addAction(tr("&Follow the end"));
    m_follow->setCheckable(true);
    m_follow->setShortcut(Qt::Key_F);
    // The two connections keep the menu and the plot in step, whichever changes first. They do not
    // loop, because both sides ignore a state they already have.
    connect(m_follow, &QAction::toggled, m_plot, &PlotWidget::setFollowing);
    connect(m_plot, &PlotWidget::followingChanged, m_follow, &QAction::setChecked);
    m_logMenu = view->addMenu(tr("&Log scale"));
    // The axes depend on the traces shown, so the menu is filled each time it opens.
    connect(m_logMenu, &QMenu::aboutToShow, this, &PlotWindow::fillLogMenu);

    QToolBar *bar = addToolBar(tr("View"));
    bar->setMovable(false);
    bar->addAction(whole);
    bar->addAction(m_follow);
    m_span = new QComboBox(bar);
    for (const Span &span : SPANS)
        m_span->addItem(QString::fromLatin1(span.text), span.minutes);
    // Entry 2 is \"last 10 min\", which has to match the plot's own starting span: the connection
    // below is made afterwards, so this choice is not sent to the plot.
    m_span->setCurrentIndex(2);
    m_span->setToolTip(tr("How much of the end following keeps in view"));
    // The entries carry minutes and the plot takes milliseconds: 5 becomes 300000.
    connect(m_span, &QComboBox::currentIndexChanged, this,
            [this] { m_plot->setFollowSpanMs(m_span->currentData().toDouble() * 60000.0); });
    bar->addWidget(m_span);

    statusBar()->addWidget(m_rows, 1);
    setWindowTitle(QStringLiteral("EvalKit plot"));
}

QString PlotWindow::openRun(const QString &path)
{
    // The new source is opened before the old one is touched, so a file that fails to open leaves
    // the current run in place.
    auto *source = new RunSource(this);
    const QString error = source->open(path);
    if (!error.isEmpty()) {
        delete source;
        return error;
    }
    // Deleting the source also drops its connections. The plot still points to it until setSource
    // below, so nothing in between may ask the plot for its run.
    delete m_source;
    m_source = source;
    m_lastNotice.clear();
    connect(source, &RunSource::grown, this, &PlotWindow::updateStatus);
    connect(source, &RunSource::restarted, this, [this](const QString &why) {
        // Kept as well as shown, since updateStatus puts it above the message in the plot long
        // after the ten seconds are over.
        m_lastNotice = why;
        statusBar()->showMessage(why, 10000);
    });
    m_plot->setSource(source);
    // A run still being written is followed from the start.
    const RunData &run = source->data();
    // Standard input counts as live even with no rows yet; a file does if its last row is less
    // than a minute old. The row count is tested before back(), which needs a row. A sweep is not
    // followed, and for an older file the switch stays as it was.
    if (path == QLatin1String("-") || (run.rows() > 1 && run.timeMs.back() > QDateTime::currentMSecsSinceEpoch() - 60000))
        m_plot->setFollowing(run.kind != RunKind::Sweep);
    setWindowTitle(QStringLiteral("%1 — EvalKit plot").arg(path == QLatin1String("-") ? tr("standard input")
                                                                                      : QFileInfo(path).fileName()));
    updateStatus();
    return {};
}

// Needs m_source, so openRun calls it only after setting it. The status bar has room for just the
// first line of the issues; the plot gets the longer text.
void PlotWindow::updateStatus()
{
    const RunData &run = m_source->data();
    QString text = QStringLiteral("%1 %2").arg(run.rows()).arg(run.rows() == 1 ? tr("row") : tr("rows"));
    if (run.issueCount > 0)
        text += tr(" · %1 left out: %2").arg(run.issueCount).arg(issueSummary(run, 1).section(u'\n', 0, 0));
    if (m_source->ended())
        text += tr(" · input ended");
    m_rows->setText(text);
    QString message = issueSummary(run, 5);
    if (!m_lastNotice.isEmpty())
        message = m_lastNotice + (message.isEmpty() ? QString() : "\n" + message);
    m_plot->setMessage(message);
}

QString PlotWindow::suggestedName(const QString &extension) const
{
    if (!m_source || m_source->path() == QLatin1String("-"))
        return "run." + extension;
    const QFileInfo info(m_source->path());
    // For run1.csv this offers run1.png as a picture but run1-visible.csv as rows, so that the
    // suggestion is not the run's own file.
    return info.dir().filePath(info.completeBaseName() + (extension == QLatin1String("csv") ? "-visible." : ".")
                               + extension);
}

void PlotWindow::exportPicture(const QString &kind)
{
    if (!m_source)
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export picture"), suggestedName(kind),
                                                      kind.toUpper() + QStringLiteral(" (*.") + kind + u')');
    if (path.isEmpty())
        return;
    // A copy, so the crosshair and a half-drawn box stay out of the picture without vanishing from
    // the screen.
    PlotView view = m_plot->view();
    view.pointer.reset();
    view.box.reset();
    // The leading colons pick the free function; without them the name would mean this method.
    const QString error = ::exportPicture(path.endsWith("." + kind) ? path : path + "." + kind, m_plot->size(),
                                          m_plot->run(), m_plot->traces(), view);
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Export"), error);
    else
        statusBar()->showMessage(tr("Wrote %1").arg(path), 5000);
}

void PlotWindow::exportVisibleCsv()
{
    if (!m_source)
        return;
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Export visible rows"), suggestedName(QStringLiteral("csv")),
                                     QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // The rows come from the source as read, so what was added for an I-V curve is not written.
    const QString error = exportCsv(path, m_source->data(), m_plot->view().x0, m_plot->view().x1);
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Export"), error);
    else
        statusBar()->showMessage(tr("Wrote %1").arg(path), 5000);
}

void PlotWindow::setLogNames(const QString &names)
{
    QStringList list;
    // \"a, b,,c\" gives a, b and c.
    for (const QString &name : names.split(u',', Qt::SkipEmptyParts))
        list << name.trimmed();
    m_plot->setLogNames(list);
}

void PlotWindow::fillLogMenu()
{
    m_logMenu->clear();
    for (const auto &axis : m_plot->axes()) {
        QAction *action = m_logMenu->addAction(axis.title);
        action->setCheckable(true);
        // Set before connecting: otherwise filling the menu would call setAxisLog, which drops the
        // zoom of the axis.
        action->setChecked(axis.log);
        connect(action, &QAction::toggled, m_plot, [this, key = axis.key](bool on) { m_plot->setAxisLog(key, on); });
    }
    if (m_logMenu->isEmpty())
        m_logMenu->addAction(tr("(no axis yet)"))->setEnabled(false);
}

void PlotWindow::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open a run"), QString(),
                                                      tr("Runs and calibrations of evalkit (*.csv *.jsonl *.json);;All files (*)"));
    if (path.isEmpty())
        return;
    // Tried first; a file that gives no calibration text is opened as a run.
    if (const auto text = calibrationFileText(path)) {
        // A calibration opens in a window of its own (this one keeps its run).
        auto parsed = calibrationOf(path, *text);
        if (const QString *why = std::get_if<QString>(&parsed)) {
            QMessageBox::warning(this, tr("Open"), *why);
            return;
        }
        auto *window = new CalibrationWindow(std::get<SipmProfile>(parsed), path);
        // The window has no parent to delete it, so it must delete itself when closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return;
    }
    const QString error = openRun(path);
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("Open"), tr("Cannot open %1: %2").arg(path, error));
}
