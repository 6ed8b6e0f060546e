#pragma once
// The value axes of a plot and what kind each is. The main panel has the
// volts on its left axis and the degrees on its right; every other lane has
// one axis on its left, and its kind (one row of a table in lanes.cpp) gives
// its title and any range it always shows. A new kind of lane is a new row.

#include "traces.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

struct AxisPlan {
    QString key;          // "L", "R" or "lane:<lane>"
    int panel = 0;        // 0: the main panel; i: the i-th lane
    bool left = true;
    bool grid = true;     // the axis draws the panel's grid lines
    QString title;
    QString unit;         // what its tick labels carry: "V", "mA"; empty for none
    std::optional<std::pair<double, double>> alwaysShown; // a range the axis always takes in
    bool log = false;     // a logarithmic axis (one of its traces asks for it)
    std::vector<double> guides; // values marked with a dashed line
    bool keepUnit = false; // labels in unit whatever their size (no "1.5 V" on an axis in mV)
};

// The lane's title: "TEC current (mA)", "exit status", "counts" (for result_counts).
QString laneTitle(const QString &lane, const std::vector<TraceSpec> &traces);

// The axis a trace is drawn on.
QString axisKey(const TraceSpec &t);

// The lanes below the main panel, in the traces' order, for the traces shown.
std::vector<QString> laneKeys(const std::vector<TraceSpec> &traces);

// Every axis with a trace shown on it: volts, degrees, then the lanes in order.
std::vector<AxisPlan> axisPlans(const std::vector<TraceSpec> &traces);
