/*
 * Picks the window by what the paths hold: several are read together as scans, a single one is
 * tried as a calibration and otherwise opened as a run. A failure returns its text before any
 * window is shown.
 */
#include "windowopen.h"

#include "calibrationpicture.h"
#include "calibrationwidget.h"
#include "plotwindow.h"
#include "scanfiles.h"
#include "scanswindow.h"

#include <variant>

namespace {

template <class Window> void showOwned(Window *window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

} // namespace

QString openInNewWindow(const QStringList &paths)
{
    if (paths.size() > 1) {
        ScanFiles files = readScanFiles(paths);
        if (!files.error.isEmpty())
            return files.error;
        showOwned(new ScansWindow(std::move(files.scans), paths));
        return {};
    }
    // An empty list gives an empty path here, where indexing would be out of range.
    const QString &path = paths.value(0);
    if (const auto text = calibrationFileText(path)) {
        auto parsed = calibrationOf(path, *text);
        if (const QString *why = std::get_if<QString>(&parsed))
            return *why;
        showOwned(new CalibrationWindow(std::get<SipmProfile>(parsed), path));
        return {};
    }
    auto *window = new PlotWindow;
    if (const QString error = window->openRun(path); !error.isEmpty()) {
        // Delete-on-close is set only in showOwned, so a window that failed to open is deleted by
        // hand.
        delete window;
        return QStringLiteral("Cannot open %1: %2").arg(path, error);
    }
    showOwned(window);
    return {};
}
