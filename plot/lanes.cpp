#include "lanes.h"

#include "runformat/runcolumns.h"

#include <algorithm>

namespace {

// A kind of lane: which lanes it is, their title, and what they always show.
struct LaneKind {
    bool (*is)(const QString &lane);
    QString (*title)(const QString &lane, const std::vector<TraceSpec> &traces);
    void (*shape)(AxisPlan &plan);
};

QString unitTitle(const QString &lane, const std::vector<TraceSpec> &traces)
{
    for (const auto &t : traces)
        if (t.lane == lane && !t.unit.isEmpty())
            return t.unit;
    // A captured value: its key is enough beside the legend's full name.
    return lane.startsWith(QLatin1String(runcolumns::RESULT_PREFIX)) ? lane.mid(int(qstrlen(runcolumns::RESULT_PREFIX)))
                                                                     : lane;
}

const LaneKind LANE_KINDS[] = {
    // The TEC's current.
    {[](const QString &lane) { return lane == QLatin1String("mA"); },
     [](const QString &, const std::vector<TraceSpec> &) { return QStringLiteral("TEC current (mA)"); }, nullptr},
    // A sweep command's exit status: 0 and 1 always in view.
    {[](const QString &lane) { return lane == QLatin1String(runcolumns::COMMAND_STATUS); },
     [](const QString &, const std::vector<TraceSpec> &) { return QStringLiteral("exit status"); },
     [](AxisPlan &plan) { plan.alwaysShown = std::pair(-0.5, 1.5); }},
    // A track's overvoltage less the one asked, in mV: the kit's ±5 mV grid always in view and marked.
    {[](const QString &lane) { return lane == QLatin1String("overvoltage_deviation"); },
     [](const QString &, const std::vector<TraceSpec> &) { return QStringLiteral("Overvoltage − asked (mV)"); },
     [](AxisPlan &plan) {
         plan.alwaysShown = std::pair(-7.0, 7.0);
         plan.guides = {-5, 5};
     }},
    // An I-V curve's log-derivative, d ln I/dV: 0 to 1 /V always in view (and
    // a little room off the frame), so that a current that never moves reads
    // 0, not the rounding's 1e-14.
    {[](const QString &lane) { return lane == QLatin1String("log_derivative"); },
     [](const QString &, const std::vector<TraceSpec> &) { return QStringLiteral("d ln I/dV (1/V)"); },
     [](AxisPlan &plan) { plan.alwaysShown = std::pair(-0.1, 1.1); }},
    // Any other unit, or a column without one: a lane of its own.
    {[](const QString &) { return true; }, unitTitle, nullptr},
};

const LaneKind &kindOf(const QString &lane)
{
    for (const LaneKind &kind : LANE_KINDS)
        if (kind.is(lane))
            return kind;
    return LANE_KINDS[std::size(LANE_KINDS) - 1];
}

} // namespace

QString laneTitle(const QString &lane, const std::vector<TraceSpec> &traces)
{
    return kindOf(lane).title(lane, traces);
}

QString axisKey(const TraceSpec &t)
{
    return t.axis == TraceAxis::Left ? QStringLiteral("L") : t.axis == TraceAxis::Right ? QStringLiteral("R")
                                                                                         : "lane:" + t.lane;
}

std::vector<QString> laneKeys(const std::vector<TraceSpec> &traces)
{
    std::vector<QString> lanes;
    for (const auto &t : traces)
        if (t.shown && t.axis == TraceAxis::Lane && std::find(lanes.begin(), lanes.end(), t.lane) == lanes.end())
            lanes.push_back(t.lane);
    return lanes;
}

std::vector<AxisPlan> axisPlans(const std::vector<TraceSpec> &traces)
{
    std::vector<AxisPlan> plans;
    auto shownOn = [&traces](const QString &key) {
        std::vector<const TraceSpec *> list;
        for (const auto &t : traces)
            if (t.shown && axisKey(t) == key)
                list.push_back(&t);
        return list;
    };
    auto finish = [&](AxisPlan plan, const std::vector<const TraceSpec *> &on) {
        for (const TraceSpec *t : on) {
            plan.log = plan.log || t->log;
            if (plan.unit.isEmpty())
                plan.unit = t->unit;
        }
        plans.push_back(std::move(plan));
    };
    const auto volts = shownOn(QStringLiteral("L"));
    // The left axis holds volts, or an I-V curve's current (amperes).
    const bool amperes = !volts.empty() && volts.front()->unit == QLatin1String("A");
    if (!volts.empty())
        finish({QStringLiteral("L"), 0, true, true, amperes ? QStringLiteral("Current (A)") : QStringLiteral("Voltage (V)"),
                {}, {}, false, {}},
               volts);
    const auto degrees = shownOn(QStringLiteral("R"));
    if (!degrees.empty())
        finish({QStringLiteral("R"), 0, false, volts.empty(), QStringLiteral("Temperature (°C)"), {}, {}, false, {}},
               degrees);
    const std::vector<QString> lanes = laneKeys(traces);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const LaneKind &kind = kindOf(lanes[i]);
        AxisPlan plan{"lane:" + lanes[i], int(i) + 1, true, true, kind.title(lanes[i], traces), {}, {}, false, {}};
        if (kind.shape)
            kind.shape(plan);
        const auto on = shownOn(plan.key);
        finish(std::move(plan), on);
    }
    return plans;
}
