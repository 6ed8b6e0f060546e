/*
 * Turns the command line into PlotOptions and interprets the texts it carries. parsePlotArguments
 * checks what can be judged without a run: the syntax, which options go with several files, and
 * the picture size. Range ends and trace names stay as text, because parseAxisPoint needs the kind
 * of run and its start, and chooseTraces and chooseLog need its traces. These report bad input
 * through their return value, an empty optional or a message, and print nothing themselves.
 */
#include "plotoptions.h"

#include "version.h"

#include <CLI/CLI.hpp>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <cstdio>

namespace {

constexpr char DESCRIPTION[] =
    "Draws a run written by evalkit (log, sweep or track; CSV or JSON lines): in a window that follows the "
    "file as it grows, or into a PNG or SVG picture with --output.";

constexpr char FOOTER[] = R"(Examples:
  evalkit-plot run.csv
  evalkit log - --sim | evalkit-plot -
  evalkit-plot run.csv --output run.svg --from 12:00 --to 13:30 --traces vbias,temp
  evalkit-plot iv.csv --output iv.png --log result_current
  evalkit-plot scans/*.csv --output scans.png

In the window: the wheel zooms the time axis around the pointer, or a value
axis when over it; dragging pans, dragging with the right button (or Shift)
zooms to a box in both axes of its lane, a double click or Home shows the
whole run again; F follows the end of a growing file. A click on a legend
entry switches its trace on or off; View > Log scale puts a lane on a log
scale.

Exit status: 0 done, 1 the file cannot be read, holds no rows, is not a
run of evalkit, or the picture cannot be written, 2 bad arguments.)";

} // namespace

// VER_MICRO follows the minor number without a dot, as a suffix.
std::string plotVersion()
{
    return "evalkit-plot " + std::to_string(VER_MAJOR) + "." + std::to_string(VER_MINOR) + VER_MICRO;
}

// An empty result means that the program goes on with options filled in; any value is the status
// to exit with.
std::optional<int> parsePlotArguments(int argc, char **argv, PlotOptions &options)
{
    CLI::App app(DESCRIPTION, "evalkit-plot");
    app.footer(FOOTER);
    app.set_version_flag("--version", plotVersion());
    app.add_option("FILE", options.files,
                   "the run: a CSV or JSON lines file, or - for standard input; a calibration file; or several I-V "
                   "sweep files, drawn in one figure")
        ->required();
    app.add_option("-o,--output", options.output, "write the picture (.png or .svg) instead of opening a window")
        ->type_name("PICTURE");
    app.add_option("--size", options.size, "the picture's size in pixels (default 1600x900)")->type_name("WxH");
    app.add_option("--from", options.from,
                   "start of the range drawn: 2026-03-04T12:00, 12:00 (on the run's first day), or a set point")
        ->type_name("TIME");
    app.add_option("--to", options.to, "end of the range drawn, in the same forms")->type_name("TIME");
    app.add_option("--traces", options.traces, "the traces to draw, by their legend names: vbias,temp,tec_current")
        ->type_name("NAMES");
    app.add_option("--log", options.log,
                   "draw these traces' axes on a log scale (values <= 0 left out and counted): result_current")
        ->type_name("NAME[,NAME]");
    app.add_option("--current", options.current,
                   "draw the sweep as an I-V curve with this column as the current in amperes (default: a "
                   "result_ column in A or named for a current, or result when it reads as amperes)")
        ->type_name("COLUMN");
    app.add_flag("--no-iv", options.noIv,
                 "draw a sweep of the bias with a captured current against its set points, without the I-V "
                 "analysis");
    // CLI11 reports --help and --version by throwing a Success, which is itself a ParseError. It
    // has to be caught first, or asking for help would print an error and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "evalkit-plot: %s\nRun with --help for more information.\n", e.what());
        return 2;
    }
    // FILE is required, so after a successful parse the list has at least one entry.
    options.file = options.files.front();
    // These options concern a single run and are refused for several files, not silently ignored.
    // --current, --output and --size are not in the list and stay allowed. A text option counts as
    // given when its text is not empty.
    if (options.files.size() > 1) {
        for (const auto &[given, name] : {std::pair(!options.from.empty(), "--from"), std::pair(!options.to.empty(), "--to"),
                                          std::pair(!options.traces.empty(), "--traces"),
                                          std::pair(!options.log.empty(), "--log"), std::pair(options.noIv, "--no-iv")})
            if (given) {
                std::fprintf(stderr, "evalkit-plot: %s takes one file; several files are drawn as I-V sweeps in one "
                                     "figure\n", name);
                return 2;
            }
        for (const std::string &file : options.files)
            if (file == "-") {
                std::fprintf(stderr, "evalkit-plot: standard input (-) is drawn alone, not with other files\n");
                return 2;
            }
    }
    // Only validity is checked here; options.size stays text and has to be parsed again where the
    // size is used.
    if (!parseSize(QString::fromStdString(options.size))) {
        std::fprintf(stderr, "evalkit-plot: --size %s: expected WIDTHxHEIGHT, 100 to 20000 pixels each\n",
                     options.size.c_str());
        return 2;
    }
    return std::nullopt;
}

std::optional<QSize> parseSize(const QString &text)
{
    // At most five digits each, so toInt cannot overflow; the range is checked afterwards. "1600 x
    // 900" passes, "99999x900" matches the form but fails the range, and "1600" alone does not
    // match.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,5})\\s*[xX×]\\s*(\\d{1,5})\\s*$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < 100 || size.height() < 100 || size.width() > 20000 || size.height() > 20000)
        return std::nullopt;
    return size;
}

std::optional<double> parseAxisPoint(const QString &text, bool sweep, double runStartMs)
{
    const QString t = text.trimmed();
    if (sweep) {
        bool ok = false;
        const double v = QString(t).replace(u',', u'.').toDouble(&ok);
        return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    // Clock times are tried before full dates, and a format has to match the whole text. The day
    // is the local one on which the run starts, even if the run passes midnight: for a start at
    // 22:00, "01:00" lies 21 hours before it, and the next morning needs the full date.
    for (const QString &format : {QStringLiteral("HH:mm"), QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm:ss.zzz")}) {
        const QTime clock = QTime::fromString(t, format);
        if (clock.isValid()) {
            const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(runStartMs)).date();
            return double(QDateTime(day, clock).toMSecsSinceEpoch());
        }
    }
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return double(when.toMSecsSinceEpoch()); // without an offset, Qt reads it as local time
}

namespace {

// Marks the traces named (by trace name or column name) in chosen; empty on
// success, else the unknown name and the known ones.
QString findTraces(const QString &names, const std::vector<TraceSpec> &traces, std::vector<bool> &chosen)
{
    // Starts from nothing chosen, so the result depends on names alone. After an unknown name
    // chosen may be partly filled, and callers must not use it.
    chosen.assign(traces.size(), false);
    for (const QString &raw : names.split(u',', Qt::SkipEmptyParts)) {
        const QString name = raw.trimmed();
        bool found = false;
        for (std::size_t i = 0; i < traces.size(); ++i) {
            // The column name is the trace's name with its unit, the degree sign dropped: temp in
            // °C is also found as temp_C. Both comparisons are case-sensitive.
            const QString column = traces[i].name + (traces[i].unit == QStringLiteral("°C") ? "_C" : "_" + traces[i].unit);
            if (traces[i].name == name || column == name) {
                chosen[i] = true;
                found = true;
            }
        }
        if (!found) {
            QStringList known;
            for (const auto &t : traces)
                known << t.name;
            return QStringLiteral("no trace \"%1\" in this run; it has %2").arg(name, known.join(QStringLiteral(", ")));
        }
    }
    return {};
}

} // namespace

QString chooseTraces(const QString &names, std::vector<TraceSpec> &traces)
{
    std::vector<bool> chosen;
    // The names are all resolved before any trace is changed, so a misspelt one leaves traces as
    // they were.
    if (QString wrong = findTraces(names, traces, chosen); !wrong.isEmpty())
        return wrong;
    // Assigns every trace, switching off those not named; a list with no names in it would hide
    // them all.
    for (std::size_t i = 0; i < traces.size(); ++i)
        traces[i].shown = chosen[i];
    return {};
}

QString chooseLog(const QString &names, std::vector<TraceSpec> &traces)
{
    std::vector<bool> chosen;
    if (QString wrong = findTraces(names, traces, chosen); !wrong.isEmpty())
        return wrong;
    // Unlike chooseTraces this only adds: a trace already on a log scale stays on it when it is
    // not named.
    for (std::size_t i = 0; i < traces.size(); ++i)
        traces[i].log = traces[i].log || chosen[i];
    return {};
}
