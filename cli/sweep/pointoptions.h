#pragma once
// The options of every command that steps the bias set point through sweep
// points: --settle-tol, --hold, --require-tempok, --settle-timeout and
// --command-timeout, each with one rule, read into the sweep's options.

#include "sweepoptions.h"

#include <string>

namespace CLI {
class App;
} // namespace CLI

// What each option's help says; the defaults are the sweep's words. A
// command that makes sweeps of its own may word them for itself. An empty
// requireTempOk leaves --require-tempok out.
struct PointOptionHelp {
    std::string settleTolerance = "measured VBias within this of the set point (default 0.01 V)";
    std::string hold = "for this long (default 1 s)";
    std::string requireTempOk = "a point also needs TempOK \"Yes\"";
    std::string settleTimeout =
        "a point not settled by then ends the sweep (exit 3); default 60 s, never less than twice --hold";
    std::string commandTimeout =
        "end the command (its whole process group) after S seconds; it counts as failing. Default: no limit";
};

void addPointOptions(CLI::App &sub, sweep::SweepOptions &options, const PointOptionHelp &help = {});
