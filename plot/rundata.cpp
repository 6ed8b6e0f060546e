/*
 * Answers questions about a run already read: which column has a name, which one a sweep is drawn
 * against, how far apart the rows usually are, and what unit a column name ends in. Column
 * searches go from the front, so the first match wins, and the pointers returned lead into
 * columns: adding a column can make them invalid.
 */
#include "rundata.h"

#include "runformat/runcolumns.h"

#include <algorithm>
#include <atomic>

namespace {

struct UnitSuffix {
    const char *suffix;
    const char *unit;
};
// Longest first, so that "_mA" is not read as "_A".
constexpr UnitSuffix UNIT_SUFFIXES[] = {
    {"_mA", "mA"}, {"_mV", "mV"}, {"_ms", "ms"}, {"_Hz", "Hz"}, {"_V", "V"}, {"_C", "°C"}, {"_A", "A"}, {"_s", "s"},
};

} // namespace

std::uint64_t newRunGeneration()
{
    // Raised atomically, so two threads get different numbers; the first one handed out is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

int RunData::columnIndex(const QString &name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return int(i);
    return -1;
}

const RunColumn *RunData::column(const QString &name) const
{
    const int i = columnIndex(name);
    return i < 0 ? nullptr : &columns[std::size_t(i)];
}

const RunColumn *RunData::sweepAxis() const
{
    if (kind != RunKind::Sweep)
        return nullptr;
    // An xColumn that names no column of this run falls through to the set point below.
    if (const RunColumn *chosen = xColumn.isEmpty() ? nullptr : column(xColumn))
        return chosen;
    for (const auto &c : columns)
        if (c.name.endsWith(QLatin1String("_point_V")))
            return &c;
    return nullptr;
}

double RunData::typicalStepMs() const
{
    const std::size_t n = std::min<std::size_t>(timeMs.size(), 2001);
    if (n < 2)
        return 0;
    std::vector<double> steps;
    steps.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i)
        steps.push_back(timeMs[i] - timeMs[i - 1]);
    // The middle step, not the mean, so that one long pause does not count: steps of 1000, 1000,
    // 1000 and 60000 give 1000.
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

QString unitOf(const QString &column)
{
    // A name that is nothing but a suffix ("_V") has no unit, and traceName() keeps it whole.
    for (const auto &u : UNIT_SUFFIXES)
        if (column.endsWith(QLatin1String(u.suffix)) && column.size() > int(qstrlen(u.suffix)))
            return QString::fromUtf8(u.unit);
    return {};
}

QString traceName(const QString &column)
{
    for (const auto &u : UNIT_SUFFIXES)
        if (column.endsWith(QLatin1String(u.suffix)) && column.size() > int(qstrlen(u.suffix)))
            return column.left(column.size() - int(qstrlen(u.suffix)));
    return column;
}

bool isFlagColumn(const QString &column)
{
    return runcolumns::listed(runcolumns::FLAG_COLUMNS, column.toUtf8().constData());
}

QString issueSummary(const RunData &run, int maxLines)
{
    QStringList lines;
    for (const auto &issue : run.issues) {
        if (lines.size() == maxLines)
            break;
        lines << QStringLiteral("line %1: %2").arg(issue.line).arg(issue.reason);
    }
    // Counted from issueCount, so issues that were never stored are included: 250 issues shown in
    // 5 lines leave "245 more".
    const qint64 more = run.issueCount - lines.size();
    if (more > 0)
        lines << QStringLiteral("and %1 more line%2 left out or cut short").arg(more).arg(more == 1 ? "" : "s");
    return lines.join(u'\n');
}
