#include "traces.h"

#include "runformat/runcolumns.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

struct Look {
    const char *name;
    QColor color;
    Qt::PenStyle style;
};

const Look LOOKS[] = {
    {"vbias", QColor(0x1f, 0x5f, 0xbf), Qt::SolidLine},
    {"vbias_set", QColor(0x1f, 0x5f, 0xbf), Qt::DashLine},
    {"vamp_plus", QColor(0x2c, 0x9a, 0x3c), Qt::SolidLine},
    {"vamp_plus_set", QColor(0x2c, 0x9a, 0x3c), Qt::DashLine},
    {"vamp_minus", QColor(0x8e, 0x44, 0xad), Qt::SolidLine},
    {"vamp_minus_set", QColor(0x8e, 0x44, 0xad), Qt::DashLine},
    {"temp", QColor(0xd6, 0x27, 0x28), Qt::SolidLine},
    {"temp_set", QColor(0xd6, 0x27, 0x28), Qt::DashLine},
    {"tec_current", QColor(0xe6, 0x7e, 0x0e), Qt::SolidLine},
    {"vbd", QColor(0x8c, 0x56, 0x4b), Qt::SolidLine},
    {"target", QColor(0x17, 0xa2, 0xb8), Qt::DotLine},
    {"sent", QColor(0x6b, 0x8e, 0x23), Qt::DashLine},
    {"confirmed", QColor(0x34, 0x49, 0x5e), Qt::DotLine},
    {"overvoltage", QColor(0x00, 0x80, 0x80), Qt::SolidLine},
    {"overvoltage_deviation", QColor(0x00, 0x80, 0x80), Qt::SolidLine},
    {"command_status", QColor(0x40, 0x40, 0x40), Qt::SolidLine},
    {"log_derivative", QColor(0x6a, 0x1b, 0x9a), Qt::SolidLine},
};

const QColor OTHER_COLORS[] = {QColor(0xbc, 0xbd, 0x22), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                               QColor(0x17, 0xbe, 0xcf), QColor(0x94, 0x67, 0xbd), QColor(0x55, 0x55, 0x00)};

// The sweep draws these; a time run draws every trace.
bool sweepShows(const QString &column)
{
    return column == QLatin1String(runcolumns::VBIAS) || column == QLatin1String(runcolumns::TEMP)
           || column == QLatin1String(runcolumns::COMMAND_STATUS)
           || column.startsWith(QLatin1String(runcolumns::RESULT))
           || column == QLatin1String("log_derivative");
}

bool knownColumn(const QString &name)
{
    for (const auto &look : LOOKS)
        if (traceName(name) == QLatin1String(look.name))
            return true;
    return false;
}

bool modelKey(const QString &name)
{
    return runcolumns::listed(runcolumns::MODEL_KEYS, name.toUtf8().constData());
}

// A captured value is drawn on a log scale where that reads better: a
// current of an I-V sweep, or any value all above 0 that spans more than two
// decades.
bool logByDefault(const RunColumn &column, const QString &unit, bool sweep)
{
    if (!column.name.startsWith(QLatin1String(runcolumns::RESULT)))
        return false;
    const bool current = unit.endsWith(u'A') || column.name.contains(QLatin1String("current"));
    if (sweep && current)
        return true;
    float lo = INFINITY, hi = -INFINITY;
    for (float v : column.values)
        if (!std::isnan(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    return lo > 0 && hi / lo > 100;
}

} // namespace

std::optional<double> askedOvervoltage(const RunData &run)
{
    // CSV: "# overvoltage_V: 3"; JSON lines: each row's overvoltage_asked_V.
    const QString prefix = QLatin1String(runcolumns::OVERVOLTAGE_ASKED_COMMENT) + QStringLiteral(": ");
    for (const QString &comment : run.comments) {
        if (!comment.startsWith(prefix))
            continue;
        bool ok = false;
        const double v = comment.mid(prefix.size()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v))
            return v;
    }
    if (const RunColumn *asked = run.column(QLatin1String(runcolumns::OVERVOLTAGE_ASKED)))
        for (float v : asked->values)
            if (!std::isnan(v))
                return double(v);
    return std::nullopt;
}

namespace {

// The columns drawn as traces: not words, flags (bands), a sweep's point and
// set point, the model a track follows, nor a log's exit status.
bool drawnAsTrace(const RunColumn &column, bool sweep)
{
    if (column.text || isFlagColumn(column.name) || column.name == QLatin1String(runcolumns::POINT)
        || column.name.endsWith(QLatin1String("_point_V")) || modelKey(column.name))
        return false;
    return sweep || column.name != QLatin1String(runcolumns::COMMAND_STATUS);
}

bool allZeroOrEmpty(const RunColumn &column)
{
    return std::all_of(column.values.begin(), column.values.end(), [](float v) { return std::isnan(v) || v == 0; });
}

// An I-V curve: the current (in amperes, whatever its name) on the main
// panel's left axis, log, against the bias, which is therefore not a trace
// of its own; the temperature on a click in the legend. The exit status
// only where a point failed: a lane of zeros says nothing the curve does not.
void placeOnIvCurve(TraceSpec &t, const RunColumn &column, const QString &currentColumn)
{
    if (t.statusMarks && allZeroOrEmpty(column))
        t.shown = false;
    if (column.name == currentColumn) {
        t.unit = QStringLiteral("A");
        t.axis = TraceAxis::Left;
        t.lane.clear();
        t.log = true;
        t.shown = true;
    } else if (t.axis != TraceAxis::Lane) {
        t.shown = false;
    }
}

TraceSpec columnTrace(const RunData &run, std::size_t c)
{
    const RunColumn &column = run.columns[c];
    const bool sweep = run.kind == RunKind::Sweep;
    TraceSpec t;
    t.column = int(c);
    t.name = traceName(column.name);
    t.unit = unitOf(column.name);
    t.color = QColor(); // a colour of OTHER_COLORS later, by name
    for (const auto &look : LOOKS) {
        if (t.name == QLatin1String(look.name)) {
            t.color = look.color;
            t.style = look.style;
        }
    }
    if (t.unit == QLatin1String("V"))
        t.axis = TraceAxis::Left;
    else if (t.unit == QStringLiteral("°C"))
        t.axis = TraceAxis::Right;
    else {
        t.axis = TraceAxis::Lane;
        t.lane = t.unit.isEmpty() ? column.name : t.unit;
    }
    t.statusMarks = column.name == QLatin1String(runcolumns::COMMAND_STATUS);
    t.shown = !sweep || sweepShows(column.name) || !knownColumn(column.name);
    t.log = logByDefault(column, t.unit, sweep);
    if (!run.currentColumn.isEmpty())
        placeOnIvCurve(t, column, run.currentColumn);
    return t;
}

// A track: the overvoltage's deviation from the one asked, in mV in a lane
// of its own, where the kit's 10 mV grid (±5 mV) shows.
std::optional<TraceSpec> deviationTrace(const RunData &run)
{
    const int overvoltage = run.columnIndex(QLatin1String(runcolumns::OVERVOLTAGE));
    const auto asked = askedOvervoltage(run);
    if (!asked || overvoltage < 0 || run.kind == RunKind::Sweep)
        return std::nullopt;
    TraceSpec t;
    t.column = overvoltage;
    t.name = QStringLiteral("overvoltage_deviation");
    t.unit = QStringLiteral("mV");
    t.axis = TraceAxis::Lane;
    t.lane = QStringLiteral("overvoltage_deviation");
    t.offset = *asked;
    t.factor = 1000;
    t.fitsFollowedRows = true;
    t.color = QColor(0x00, 0x80, 0x80);
    return t;
}

// The traces without a look of their own get colours by their names' order,
// so that a run has the same colours in CSV and in JSON lines (whose keys
// come sorted).
void colourOthers(std::vector<TraceSpec> &traces)
{
    std::vector<TraceSpec *> others;
    for (auto &t : traces)
        if (!t.color.isValid())
            others.push_back(&t);
    std::sort(others.begin(), others.end(), [](const TraceSpec *a, const TraceSpec *b) { return a->name < b->name; });
    for (std::size_t i = 0; i < others.size(); ++i)
        others[i]->color = OTHER_COLORS[i % std::size(OTHER_COLORS)];
}

// Lanes in a fixed order (a deviation first, then the TEC current's, the
// exit status last), and the known traces in the log's column order,
// whatever order the file had (JSON objects come with their keys sorted).
void sortTraces(std::vector<TraceSpec> &traces)
{
    const auto lookIndex = [](const TraceSpec &t) {
        for (std::size_t k = 0; k < std::size(LOOKS); ++k)
            if (t.name == QLatin1String(LOOKS[k].name))
                return int(k);
        return int(std::size(LOOKS));
    };
    const auto rank = [](const TraceSpec &t) {
        if (t.axis != TraceAxis::Lane)
            return 0;
        if (t.factor != 1 || t.offset != 0)
            return 1; // a deviation (the overvoltage's) first
        if (t.lane == QLatin1String("mA"))
            return 2;
        return t.statusMarks ? 4 : 3;
    };
    std::stable_sort(traces.begin(), traces.end(), [&](const TraceSpec &a, const TraceSpec &b) {
        return std::pair(rank(a), lookIndex(a)) < std::pair(rank(b), lookIndex(b));
    });
}

} // namespace

std::vector<TraceSpec> tracesOf(const RunData &run)
{
    std::vector<TraceSpec> traces;
    for (std::size_t c = 0; c < run.columns.size(); ++c)
        if (drawnAsTrace(run.columns[c], run.kind == RunKind::Sweep))
            traces.push_back(columnTrace(run, c));
    if (auto deviation = deviationTrace(run))
        traces.push_back(std::move(*deviation));
    colourOthers(traces);
    sortTraces(traces);
    return traces;
}

QString runWord(const RunData &run)
{
    if (run.kind == RunKind::Sweep)
        return QStringLiteral("Sweep");
    if (run.column(QLatin1String(runcolumns::VBD)) || run.column(QLatin1String(runcolumns::OVERVOLTAGE)))
        return QStringLiteral("Track");
    return QStringLiteral("Log");
}
