#pragma once
// The command line of evalkit-plot, and the texts it takes: a picture size,
// a time or set point for --from and --to, trace names for --traces.

#include "traces.h"

#include <QSize>
#include <optional>
#include <string>
#include <vector>

struct PlotOptions {
    std::string file;           // the first of files; "-": standard input
    std::vector<std::string> files; // several: I-V sweeps drawn in one figure
    std::string output;         // a picture to write instead of opening a window
    std::string size = "1600x900";
    std::string from, to;       // empty: the run's start and end
    std::string traces;         // empty: the run's usual traces
    std::string log;            // traces whose axis is drawn on a log scale
    std::string current;        // an I-V sweep's current column (empty: found by name)
    bool noIv = false;          // a sweep of the bias with a current drawn against its set points
};

// Parses argv. Returns an exit status when the program ends here (--help,
// --version: 0; a bad argument: 2, said on standard error).
std::optional<int> parsePlotArguments(int argc, char **argv, PlotOptions &options);

// "1600x900"; 100 to 20000 pixels each way.
std::optional<QSize> parseSize(const QString &text);

// A point on the x axis: for a time run an ISO 8601 date and time (local
// unless it ends in Z or an offset) or a clock time "HH:MM[:SS]" on the day
// the run starts; for a sweep a set point in volts.
std::optional<double> parseAxisPoint(const QString &text, bool sweep, double runStartMs);

// Switches on exactly the traces named (by trace name, as in the legend, or
// column name); empty on success, else the unknown name and the known ones.
QString chooseTraces(const QString &names, std::vector<TraceSpec> &traces);

// Puts the axes of the traces named (as for chooseTraces) on a log scale;
// empty on success, else the unknown name and the known ones.
QString chooseLog(const QString &names, std::vector<TraceSpec> &traces);

// "evalkit-plot 1.0a"
std::string plotVersion();
