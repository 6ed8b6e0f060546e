/*
 * Prepares a bias sweep for plotting as an I-V curve with its logarithmic derivative. The current
 * column is chosen first, and the analysis then sorts the rows into used, left out, overflow and
 * missing. Those readings, one per row, drive the marks, the derivative column and the changes to
 * the currents. Results go two ways: columns and axis choices into the run, and marks, notes and
 * title into the view. The analysis must see the currents before they are blanked or corrected in
 * place.
 */
#include "ivsweep.h"

#include "ivanalysis.h"
#include "plotlayout.h"
#include "runformat/runcolumns.h"

#include <algorithm>
#include <cmath>

namespace {

bool namedCurrent(const QString &name)
{
    return name.startsWith(QLatin1String(runcolumns::RESULT_PREFIX))
           && (unitOf(name) == QLatin1String("A") || name.contains(QLatin1String("current")));
}

// A current in amperes is far below 1 A; counts, rates and gains are not.
bool readsAsAmperes(const RunColumn &column)
{
    bool any = false;
    for (float v : column.values) {
        // The sign is flipped for the second test because classifyCurrent finds only positive
        // overflows: -9.9e37 passes as Used, while 9.9e37 does not. NaN fails the first test and
        // is skipped as well.
        if (classifyCurrent(v) != IvReading::Used || classifyCurrent(-v) != IvReading::Used)
            continue; // an overflow code, of either sign, says nothing of the unit
        if (!(std::abs(v) < 1.0f))
            return false;
        any = true;
    }
    // One reading of 1 or more in size has already refused the column; a column with no usable
    // reading is refused here, as nothing shows its unit.
    return any;
}

} // namespace

// Needs a sweep with both the set and the measured bias. An asked column is taken or refused
// without a fallback; otherwise the first numeric column named as a current wins, and the plain
// result column is tried last, judged by its values.
QString ivCurrentColumn(const RunData &run, const QString &asked)
{
    if (run.kind != RunKind::Sweep || !run.column(QLatin1String(runcolumns::VBIAS_POINT))
        || !run.column(QLatin1String(runcolumns::VBIAS)))
        return {};
    if (!asked.isEmpty()) {
        const RunColumn *c = run.column(asked);
        return c && !c->text ? asked : QString();
    }
    for (const RunColumn &c : run.columns)
        if (!c.text && namedCurrent(c.name))
            return c.name;
    if (const RunColumn *result = run.column(QLatin1String(runcolumns::RESULT)); result && readsAsAmperes(*result))
        return result->name;
    return {};
}

QString ivCurrentProblem(const RunData &run, const QString &asked)
{
    // With no column asked for, finding none is not an error: the run is simply not drawn as an
    // I-V sweep.
    if (asked.isEmpty() || !ivCurrentColumn(run, asked).isEmpty())
        return {};
    QStringList captured;
    for (const RunColumn &c : run.columns)
        if (c.name.startsWith(QLatin1String(runcolumns::RESULT)) && !c.text)
            captured << c.name;
    if (run.kind != RunKind::Sweep || !run.column(QLatin1String(runcolumns::VBIAS_POINT)))
        return QStringLiteral("%1: the run is not a sweep of the bias").arg(asked);
    return QStringLiteral("no column %1 in this sweep%2")
        .arg(asked, captured.isEmpty() ? QStringLiteral(" (was it run with --capture?)")
                                       : " (its captured columns: " + captured.join(", ") + ")");
}

namespace {

QString countText(int n, const char *one, const char *many) { return QString::number(n) + " " + (n == 1 ? one : many); }

// The readings the curve cannot show as it shows the others, marked, and
// the note that says what the marks are.
void markReadings(const RunData &run, const IvAnalysis &a, PlotView &view)
{
    const RunColumn &bias = *run.column(run.xColumn);
    const RunColumn &amps = *run.column(run.currentColumn);
    for (std::size_t r = 0; r < run.rows(); ++r) {
        const double x = double(bias.values[r]);
        switch (a.readings[r]) {
        case IvReading::LeftOut:
            view.readingMarks.push_back({ReadingMark::Kind::LeftOut, x, double(amps.values[r])});
            break;
        case IvReading::Overflow:
            // An overflow or missing reading has no current to place, so only its x counts and y
            // is given as 0.
            view.readingMarks.push_back({ReadingMark::Kind::Overflow, x, 0});
            break;
        case IvReading::Missing:
            view.readingMarks.push_back({ReadingMark::Kind::Missing, x, 0});
            break;
        default:
            break;
        }
    }
    QStringList lines;
    if (const int n = a.count(IvReading::Overflow))
        lines << QStringLiteral("▲ ") + countText(n, "overflow reading", "overflow readings")
                     + QStringLiteral(" (1e30 A or more), left out of the analysis");
    if (const int n = a.count(IvReading::Missing))
        lines << QStringLiteral("▽ ") + countText(n, "missing reading", "missing readings");
    if (const int n = a.count(IvReading::LeftOut))
        lines << QStringLiteral("○ ") + countText(n, "reading", "readings") + QStringLiteral(" left out by the analysis");
    view.readingNote = lines.join(u'\n');
}

// "I-V sweep iv20.csv · 20.01 °C at the peak · V_LD 24.3412 ± 0.0021 V ·
// spread ±0.0060 V · flags: none", then the run's own title.
QStringList ivTitle(const RunData &run, const IvAnalysis &a, const QString &fileName)
{
    QStringList first{QStringLiteral("I-V sweep") + (fileName.isEmpty() ? QString() : " " + fileName)};
    if (a.ok()) {
        if (a.peakTemperatureC)
            first << QString::number(*a.peakTemperatureC, 'f', 2) + QStringLiteral(" °C at the peak");
        first << vldText(a);
        if (!spreadText(a).isEmpty())
            first << spreadText(a);
        first << flagsText(a);
    } else {
        first << QStringLiteral("no V_LD");
    }
    return QStringList{first.join(QStringLiteral(" · "))} + titleLines(run);
}

} // namespace

QString makeIvSweep(RunData &run, const IvChoice &choice, PlotView &view, const QString &fileName)
{
    // Cleared before any early return, so that a run not drawn as an I-V sweep keeps no marks,
    // notes or title from an earlier one.
    view.xMarks.clear();
    view.xSpans.clear();
    view.laneNotes.clear();
    view.title.clear();
    view.readingMarks.clear();
    view.readingNote.clear();
    if (!choice.allowed)
        return {};
    const QString current = ivCurrentColumn(run, choice.current);
    if (current.isEmpty())
        return ivCurrentProblem(run, choice.current);
    run.xColumn = QLatin1String(runcolumns::VBIAS);
    run.currentColumn = current;
    // Runs on the currents as read; the loops below rely on its readings having one entry per row.
    const IvAnalysis a = analyseIvRun(run, run.xColumn, current);

    // LD of each row, by its bias (the analysis keeps the used points sorted);
    // an overflow is no current to draw, and would squash the curve into a line.
    const RunColumn &bias = *run.column(run.xColumn);
    RunColumn ld;
    ld.name = QLatin1String(LOG_DERIVATIVE_COLUMN);
    ld.values.assign(run.rows(), RunData::missing);
    for (std::size_t r = 0; r < run.rows(); ++r) {
        if (a.readings[r] != IvReading::Used)
            continue;
        // The run holds floats while the analysis got the decimals as written, so an exact search
        // could miss. A bias of 24.37 is 24.3700008 here; searching from 24.3699998 finds the
        // 24.37 entry, and the difference of 0.0000008 is within the tolerance. A row with no
        // match keeps a missing derivative.
        const auto at = std::lower_bound(a.bias.begin(), a.bias.end(), double(bias.values[r]) - 1e-6);
        if (at != a.bias.end() && std::abs(*at - double(bias.values[r])) < 1e-5) {
            const double d = a.logDerivative[std::size_t(at - a.bias.begin())];
            if (std::isfinite(d))
                ld.values[r] = float(d);
        }
    }
    markReadings(run, a, view);
    RunColumn &amps = run.columns[std::size_t(run.columnIndex(current))];
    for (std::size_t r = 0; r < run.rows(); ++r)
        if (a.readings[r] == IvReading::Overflow)
            amps.values[r] = RunData::missing;
        else if (a.readings[r] != IvReading::NoPoint && a.ammeterZeroA != 0.0)
            amps.values[r] = float(double(amps.values[r]) - a.ammeterZeroA); // the currents the analysis saw
    // A column of this name is replaced, not added twice. Adding one can move the run's columns in
    // memory, so the references bias and amps must not be used after this.
    if (const int old = run.columnIndex(ld.name); old >= 0)
        run.columns[std::size_t(old)] = std::move(ld);
    else
        run.columns.push_back(std::move(ld));

    const QString lane = QStringLiteral("lane:") + QLatin1String(LOG_DERIVATIVE_COLUMN);
    if (a.ok()) {
        view.xMarks.push_back({a.vbdV, vldText(a)});
        // The band reaches the spread to each side: 24.3412 V with 0.0060 V covers 24.3352 to
        // 24.3472 V. An unknown or zero spread draws none.
        if (std::isfinite(a.spreadV) && a.spreadV > 0)
            view.xSpans.push_back({a.vbdV - a.spreadV, a.vbdV + a.spreadV});
        view.xSpanLegend = QStringLiteral("V_LD's spread over windows");
        if (!a.notes.isEmpty())
            view.laneNotes[lane] = a.notes.join(u'\n');
    } else {
        // A failed analysis is told in the derivative's lane and the title, while the function
        // still returns empty: the currents are drawn all the same.
        view.laneNotes[lane] = QStringLiteral("No V_LD: ") + a.problem;
    }
    view.title = ivTitle(run, a, fileName);
    return {};
}
