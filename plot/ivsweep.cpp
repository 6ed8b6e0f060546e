#include "ivsweep.h"

#include "breakdown.h"
#include "runcolumns.h"

#include <algorithm>
#include <charconv>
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
        if (std::isnan(v))
            continue;
        if (!(std::abs(v) < 1.0f))
            return false;
        any = true;
    }
    return any;
}

// The number as the file wrote it, as evalkit vbd reads it: the run keeps
// floats, and 24.37 as a float is 24.3700008 as a double. The shortest
// decimal that reads back to the float is the file's own number for up to
// six digits (every bias) and within a unit in the seventh for the captured
// currents, so the analysis sees the numbers evalkit vbd sees.
double asWritten(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double back = double(value);
    std::from_chars(text, written.ptr, back);
    return back;
}

} // namespace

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

QString makeIvSweep(RunData &run, const IvChoice &choice, PlotView &view)
{
    view.xMarks.clear();
    view.laneNotes.clear();
    if (!choice.allowed)
        return {};
    const QString current = ivCurrentColumn(run, choice.current);
    if (current.isEmpty())
        return ivCurrentProblem(run, choice.current);
    run.xColumn = QLatin1String(runcolumns::VBIAS);
    run.currentColumn = current;

    const RunColumn &bias = *run.column(run.xColumn);
    const RunColumn &amps = *run.column(current);
    std::vector<iv::IvPoint> points;
    for (std::size_t r = 0; r < run.rows(); ++r)
        if (!std::isnan(bias.values[r]) && !std::isnan(amps.values[r]))
            points.push_back({asWritten(bias.values[r]), asWritten(amps.values[r])});
    const iv::IvResult result = iv::analyseIvCurve(points);

    // LD of each row, by its bias (the analysis keeps the usable points sorted).
    RunColumn ld;
    ld.name = QLatin1String(LOG_DERIVATIVE_COLUMN);
    ld.values.assign(run.rows(), RunData::missing);
    for (std::size_t r = 0; r < run.rows(); ++r) {
        if (std::isnan(bias.values[r]) || std::isnan(amps.values[r]))
            continue;
        const double v = asWritten(bias.values[r]);
        const auto at = std::lower_bound(result.bias.begin(), result.bias.end(), v);
        if (at != result.bias.end() && *at == v) {
            const double d = result.logDerivative[std::size_t(at - result.bias.begin())];
            if (std::isfinite(d))
                ld.values[r] = float(d);
        }
    }
    if (const int old = run.columnIndex(ld.name); old >= 0)
        run.columns[std::size_t(old)] = std::move(ld);
    else
        run.columns.push_back(std::move(ld));

    const QString lane = QStringLiteral("lane:") + QLatin1String(LOG_DERIVATIVE_COLUMN);
    if (result.ok()) {
        QString label = QStringLiteral("V_LD %1 V").arg(result.vbd, 0, 'f', 3);
        if (std::isfinite(result.vbdSpread))
            label = QStringLiteral("V_LD %1 ± %2 V").arg(result.vbd, 0, 'f', 3).arg(result.vbdSpread, 0, 'f', 3);
        view.xMarks.push_back({result.vbd, label});
    } else {
        view.laneNotes[lane] = QStringLiteral("No V_LD: ") + QString::fromStdString(result.problem);
    }
    return {};
}
