#pragma once
// What a run draws and where: each number column of the run becomes a trace
// on an axis chosen by its unit. A time run: volts on the left axis, degrees
// on the right, every other unit (TEC current in mA first) and every column
// without a unit in a lane of its own below. A sweep: the same against the set
// point, with the command's exit status as marks in a lane. The Yes/No columns
// are drawn as bands (TempOK No, bias supply off), not as traces.

#include "rundata.h"

#include <QColor>
#include <optional>
#include <vector>

enum class TraceAxis { Left, Right, Lane };

struct TraceSpec {
    int column = -1;      // in RunData::columns
    QString name;         // "vbias", "temp_set": what --traces and the legend use
    QString unit;         // "V", "°C", "mA", or empty
    QColor color;
    Qt::PenStyle style = Qt::SolidLine;
    TraceAxis axis = TraceAxis::Left;
    QString lane;         // for TraceAxis::Lane: the lane's key (its unit, or the column for no unit)
    bool shown = true;    // drawn unless the user switches it off
    bool statusMarks = false; // a command's exit status: marks, failures in red
    bool log = false;     // asks for a logarithmic axis
    // What the axis shows of a value: (value - offset) * factor (a deviation in mV).
    double offset = 0, factor = 1;
    double shownValue(double v) const { return (v - offset) * factor; }
    // Its axis fits only the rows a track followed on (a deviation from the
    // overvoltage asked): the ramping, held and clamped ones have their
    // bands, and the opening ramp would squash the rest into a line.
    bool fitsFollowedRows = false;
};

// A track's also gets the overvoltage's deviation from the one asked, in mV,
// in a lane of its own. A captured value gets a log scale where that reads
// better (see logByDefault).
std::vector<TraceSpec> tracesOf(const RunData &run);

// The overvoltage a track was asked for: its "# overvoltage_V:" line, or the
// overvoltage_asked_V of its JSON lines.
std::optional<double> askedOvervoltage(const RunData &run);

// "Log", "Sweep" or "Track".
QString runWord(const RunData &run);
