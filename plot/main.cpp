// evalkit-plot: draws a run of evalkit in a window, or into a picture.
#include "calibrationpicture.h"
#include "calibrationwidget.h"
#include "exporter.h"
#include "ivsweep.h"
#include "plotoptions.h"
#include "plotwindow.h"
#include "runsource.h"
#include "scanfiles.h"
#include "scanswindow.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <optional>
#include <variant>

namespace {

// A calibration file read by the profile's reader, or why it is refused (exit 1).
std::optional<SipmProfile> readCalibration(const std::string &file, const std::variant<QByteArray, QString> &text)
{
    // The result holds either the finished profile or a sentence saying why the file is refused,
    // so the string is tested first and the profile taken only when there is none.
    auto parsed = calibrationOf(QString::fromStdString(file), text);
    if (const QString *why = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(*why));
        return std::nullopt;
    }
    return std::get<SipmProfile>(parsed);
}

// Expects a size that parseSize accepts, as its result is dereferenced at once. The joined title
// goes to the exporter apart from the drawing itself, which paintCalibration does in the area it
// is handed.
int writeCalibrationPicture(const PlotOptions &options, const SipmProfile &profile)
{
    const QString written = exportDrawing(QString::fromStdString(options.output), *parseSize(QString::fromStdString(options.size)),
                                          calibrationTitle(profile).join(QStringLiteral(" — ")),
                                          [&profile](QPainter &p, const QRectF &area) { paintCalibration(p, area, profile); });
    if (!written.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(written));
        return 1;
    }
    return 0;
}

// The file as a title names it.
QString shownFileName(const QString &path)
{
    // A lone "-" stands for standard input and has no file name to show; any other path loses its
    // directories, so "runs/a.csv" is titled "a.csv".
    return path == QLatin1String("-") ? QStringLiteral("(standard input)") : QFileInfo(path).fileName();
}

// Prints the stored issues one by one with their line numbers, then one line for those that were
// counted but not stored.
void reportIssues(const RunData &run, const QString &where)
{
    for (const auto &issue : run.issues)
        std::fprintf(stderr, "evalkit-plot: %s:%lld: %s\n", qPrintable(where), issue.line, qPrintable(issue.reason));
    // issueCount counts beyond the list: with 20 issues stored and a count of 25, the last line
    // says 5 more. The cast keeps the comparison signed.
    if (run.issueCount > qint64(run.issues.size()))
        std::fprintf(stderr, "evalkit-plot: %s: %lld more lines left out\n", qPrintable(where),
                     run.issueCount - qint64(run.issues.size()));
}

// The whole run, read for a picture and taken over from its reader (never
// copied: a run of ten weeks takes hundreds of MB), with what was left out
// said; or the exit status when there is nothing to draw.
std::variant<RunData, int> readWholeRun(const std::string &file)
{
    const QString path = QString::fromStdString(file);
    RunSource source;
    const QString error = source.readToEnd(path);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: cannot open %s: %s\n", file.c_str(), qPrintable(error));
        return 1;
    }
    // Taken only after readToEnd has reported success; from here on run owns the data and source
    // is no longer used.
    RunData run = source.takeData();
    const QString where = path == QLatin1String("-") ? QStringLiteral("standard input") : path;
    // Said before the checks for an empty run, so that the reasons for skipped lines reach the
    // user even when no picture follows.
    reportIssues(run, where);
    if (run.kind == RunKind::Unknown && run.rows() == 0 && run.issueCount > 0)
        return 1; // not a run of evalkit: nothing worth a picture
    // Callers rely on this check: placeRange reads the first row's time without testing for one.
    if (run.rows() == 0) {
        // Nothing yet, or only the "#" lines and the header evalkit writes first.
        std::fprintf(stderr, "evalkit-plot: %s: no rows yet\n", qPrintable(where));
        return 1;
    }
    return run;
}

// The traces with --traces and --log applied; false (exit 2) when one names no trace.
bool chooseShownTraces(const PlotOptions &options, std::vector<TraceSpec> &traces)
{
    // Both choosers change traces in place and return an empty string on success, otherwise the
    // sentence to print. An option not given leaves the traces as tracesOf made them.
    if (!options.traces.empty()) {
        const QString wrong = chooseTraces(QString::fromStdString(options.traces), traces);
        if (!wrong.isEmpty()) {
            std::fprintf(stderr, "evalkit-plot: --traces: %s\n", qPrintable(wrong));
            return false;
        }
    }
    if (!options.log.empty()) {
        const QString wrong = chooseLog(QString::fromStdString(options.log), traces);
        if (!wrong.isEmpty()) {
            std::fprintf(stderr, "evalkit-plot: --log: %s\n", qPrintable(wrong));
            return false;
        }
    }
    return true;
}

// Why --from and --to leave nothing to draw: which end is wrong (a --to that
// was not given is the run's end).
void reportEmptyRange(const PlotOptions &options, const RunData &run)
{
    // Words the message by which option was given, with the run's own first or last x as the end
    // that was missed: volts for a sweep, a local date and time for any other run.
    const bool sweep = run.kind == RunKind::Sweep;
    const auto [first, last] = fullRange(run);
    const auto at = [sweep](double x) {
        return sweep ? QStringLiteral("%1 V").arg(x)
                     : QDateTime::fromMSecsSinceEpoch(qint64(x)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    if (options.to.empty())
        std::fprintf(stderr, "evalkit-plot: --from %s is past the run's end (%s)\n", options.from.c_str(),
                     qPrintable(at(last)));
    else if (options.from.empty())
        std::fprintf(stderr, "evalkit-plot: --to %s is before the run's start (%s)\n", options.to.c_str(),
                     qPrintable(at(first)));
    else
        std::fprintf(stderr, "evalkit-plot: --from must come before --to\n");
}

// The x range drawn: the whole run, or --from to --to; false (exit 2) when
// either is no time (set point) or they leave nothing between them.
bool placeRange(const PlotOptions &options, const RunData &run, PlotView &view)
{
    // Start from the whole run, so that an end with no option keeps its value; the loop below
    // overwrites only what was asked for.
    std::tie(view.x0, view.x1) = fullRange(run);
    const bool sweep = run.kind == RunKind::Sweep;
    // Needs at least one row, which readWholeRun has made sure of.
    const double start = run.timeMs.front();
    // Each tuple carries the option's text, a pointer to the end of the view it sets, and the name
    // used in the error, so both options share one body.
    for (const auto &[text, end, name] : {std::tuple(options.from, &view.x0, "--from"),
                                          std::tuple(options.to, &view.x1, "--to")}) {
        if (text.empty())
            continue;
        const auto point = parseAxisPoint(QString::fromStdString(text), sweep, start);
        if (!point) {
            std::fprintf(stderr, "evalkit-plot: %s %s: expected %s\n", name, text.c_str(),
                         sweep ? "a set point in volts" : "a time such as 2026-03-04T12:00 or 12:00");
            return false;
        }
        *end = *point;
    }
    // Written as a negation so that a NaN end is refused too. For a sweep with --from 30 and --to
    // 28, 28 > 30 is false and the range is reported as empty.
    if (!(view.x1 > view.x0)) {
        reportEmptyRange(options, run);
        return false;
    }
    return true;
}

// Several I-V sweeps read for one figure, or the exit status (1) when one is none.
std::optional<std::vector<ScanCurve>> readScans(const PlotOptions &options)
{
    QStringList paths;
    for (const std::string &file : options.files)
        paths << QString::fromStdString(file);
    // Reads all the files in one go; --current applies to the whole set of them.
    ScanFiles files = readScanFiles(paths, QString::fromStdString(options.current));
    // Issues are printed before the error is looked at, so that they are seen even when the set is
    // refused.
    for (const QString &issue : files.issues)
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(issue));
    if (!files.error.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(files.error));
        return std::nullopt;
    }
    // The move is needed: a member of a local is not moved by a plain return, and the curves would
    // be copied.
    return std::move(files.scans);
}

// The counterpart of writePicture for several files. readScans has already printed why when it
// returns nothing, so only the status is left to give.
int writeScansPicture(const PlotOptions &options)
{
    const auto scans = readScans(options);
    if (!scans)
        return 1;
    const QString written = exportDrawing(QString::fromStdString(options.output), *parseSize(QString::fromStdString(options.size)),
                                          scansTitle(*scans).join(QStringLiteral(" — ")),
                                          [&scans](QPainter &p, const QRectF &area) { paintScans(p, area, *scans); });
    if (!written.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(written));
        return 1;
    }
    return 0;
}

int writePicture(const PlotOptions &options)
{
    // Holds the run or an exit status. The run stays inside this variant and is used through a
    // reference, which avoids a copy.
    auto read = readWholeRun(options.file);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    RunData &run = std::get<RunData>(read);
    PlotView view;
    // Must come before tracesOf and placeRange: it can change the run's x column and add the
    // log-derivative column, and both the traces and the range are taken from the run as it then
    // stands.
    if (const QString wrong = makeIvSweep(run, {!options.noIv, QString::fromStdString(options.current)}, view,
                                          shownFileName(QString::fromStdString(options.file)));
        !wrong.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: --current %s\n", qPrintable(wrong));
        // 2 stands for a wrong option, 1 for a file that cannot be read or written.
        return 2;
    }
    std::vector<TraceSpec> traces = tracesOf(run);
    if (!chooseShownTraces(options, traces) || !placeRange(options, run, view))
        return 2;
    // Set last, once the options are known to be good; the picture then carries a short summary of
    // the skipped lines as well.
    view.message = issueSummary(run, 3);
    const QString written = exportPicture(QString::fromStdString(options.output),
                                          *parseSize(QString::fromStdString(options.size)), run, traces, view);
    if (!written.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: %s\n", qPrintable(written));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    PlotOptions options;
    // A status is an optional, so 0 counts as one too: the program ends here whenever the parser
    // returns a value, and goes on only when it returns none.
    if (const auto status = parsePlotArguments(argc, argv, options))
        return *status;
    if (!options.output.empty()) {
        // Checked before any file is read, so that a wrong name fails at once and not after a long
        // run has been loaded.
        if (!isPictureName(QString::fromStdString(options.output))) {
            std::fprintf(stderr, "evalkit-plot: --output %s: the picture's name must end in .png or .svg\n",
                         options.output.c_str());
            return 2;
        }
        // A picture needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Must be created after the platform is set, because Qt chooses its platform plugin in
        // this constructor. A platform already named in the environment is kept.
        QGuiApplication app(argc, argv);
        if (options.files.size() > 1)
            return writeScansPicture(options);
        // No text means the file is to be read as a run. The text found is handed on, so that
        // readCalibration need not fetch it again.
        if (const auto text = calibrationFileText(QString::fromStdString(options.file))) {
            const auto profile = readCalibration(options.file, *text);
            return profile ? writeCalibrationPicture(options, *profile) : 1;
        }
        return writePicture(options);
    }
    // The windows are widgets, which need a QApplication; the picture branch above manages with a
    // QGuiApplication.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("evalkit-plot"));
    // Lets the desktop match the windows to the program's desktop entry, for its icon and
    // grouping.
    QApplication::setDesktopFileName(QStringLiteral("evalkit-plot"));
    if (options.files.size() > 1) {
        auto scans = readScans(options);
        if (!scans)
            return 1;
        QStringList paths;
        for (const std::string &file : options.files)
            paths << QString::fromStdString(file);
        // The curves are moved into the window, so scans must not be used after this.
        ScansWindow window(std::move(*scans), paths);
        window.show();
        return app.exec();
    }
    if (const auto text = calibrationFileText(QString::fromStdString(options.file))) {
        const auto profile = readCalibration(options.file, *text);
        if (!profile)
            return 1;
        CalibrationWindow window(*profile, QString::fromStdString(options.file));
        window.show();
        return app.exec();
    }
    PlotWindow window;
    // The log names and the I-V choice are handed over before openRun, so that they are in place
    // when the run is read.
    window.setLogNames(QString::fromStdString(options.log));
    window.setIvChoice({!options.noIv, QString::fromStdString(options.current)});
    const QString error = window.openRun(QString::fromStdString(options.file));
    // Tested before show, so that a file that cannot be opened ends the program without a window
    // flashing up.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "evalkit-plot: cannot open %s: %s\n", options.file.c_str(), qPrintable(error));
        return 1;
    }
    window.show();
    return app.exec();
}
