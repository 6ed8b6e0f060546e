#include "traces.h"

#include <algorithm>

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
    {"vbias_target", QColor(0x17, 0xa2, 0xb8), Qt::DotLine},
    {"overvoltage", QColor(0x00, 0x80, 0x80), Qt::SolidLine},
    {"command_status", QColor(0x40, 0x40, 0x40), Qt::SolidLine},
};

const QColor OTHER_COLORS[] = {QColor(0xbc, 0xbd, 0x22), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                               QColor(0x17, 0xbe, 0xcf), QColor(0x94, 0x67, 0xbd), QColor(0x55, 0x55, 0x00)};

// The sweep draws these; a time run draws every trace.
bool sweepShows(const QString &column)
{
    return column == QLatin1String("vbias_V") || column == QLatin1String("temp_C")
           || column == QLatin1String("command_status") || column.startsWith(QLatin1String("result"));
}

bool knownColumn(const QString &name)
{
    for (const auto &look : LOOKS)
        if (traceName(name) == QLatin1String(look.name))
            return true;
    return false;
}

} // namespace

std::vector<TraceSpec> tracesOf(const RunData &run)
{
    std::vector<TraceSpec> traces;
    int others = 0;
    const bool sweep = run.kind == RunKind::Sweep;
    for (std::size_t c = 0; c < run.columns.size(); ++c) {
        const RunColumn &column = run.columns[c];
        if (column.text || isFlagColumn(column.name) || column.name == QLatin1String("point")
            || column.name.endsWith(QLatin1String("_point_V")))
            continue;
        if (column.name == QLatin1String("command_status") && !sweep)
            continue;
        TraceSpec t;
        t.column = int(c);
        t.name = traceName(column.name);
        t.unit = unitOf(column.name);
        t.color = OTHER_COLORS[others % int(std::size(OTHER_COLORS))];
        bool known = false;
        for (const auto &look : LOOKS) {
            if (t.name == QLatin1String(look.name)) {
                t.color = look.color;
                t.style = look.style;
                known = true;
            }
        }
        if (!known)
            ++others;
        if (t.unit == QLatin1String("V"))
            t.axis = TraceAxis::Left;
        else if (t.unit == QStringLiteral("°C"))
            t.axis = TraceAxis::Right;
        else {
            t.axis = TraceAxis::Lane;
            t.lane = t.unit.isEmpty() ? column.name : t.unit;
        }
        t.statusMarks = column.name == QLatin1String("command_status");
        t.shown = !sweep || sweepShows(column.name) || !knownColumn(column.name);
        traces.push_back(t);
    }
    // Lanes in a fixed order (the TEC current's first, the exit status last),
    // and the known traces in the log's column order, whatever order the
    // file had (JSON objects come with their keys sorted).
    auto lookIndex = [](const TraceSpec &t) {
        for (std::size_t k = 0; k < std::size(LOOKS); ++k)
            if (t.name == QLatin1String(LOOKS[k].name))
                return int(k);
        return int(std::size(LOOKS));
    };
    std::stable_sort(traces.begin(), traces.end(), [&lookIndex](const TraceSpec &a, const TraceSpec &b) {
        auto rank = [](const TraceSpec &t) {
            if (t.axis != TraceAxis::Lane)
                return 0;
            if (t.lane == QLatin1String("mA"))
                return 1;
            return t.statusMarks ? 3 : 2;
        };
        return std::pair(rank(a), lookIndex(a)) < std::pair(rank(b), lookIndex(b));
    });
    return traces;
}

QString runWord(const RunData &run)
{
    if (run.kind == RunKind::Sweep)
        return QStringLiteral("Sweep");
    if (run.column(QStringLiteral("vbd_V")) || run.column(QStringLiteral("overvoltage_V")))
        return QStringLiteral("Track");
    return QStringLiteral("Log");
}
