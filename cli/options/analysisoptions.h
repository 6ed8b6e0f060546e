#pragma once
// The I–V analysis's options that vbd and calibrate both take: --window,
// --floor, --zero and --accept-flagged, read into the analysis's settings.

#include "ivcurve/ivsettings.h"

#include <CLI/CLI.hpp>

// The largest --window taken, V.
inline constexpr double MAX_WINDOW_V = 1.0;

// Returns the --zero option, for zeroGiven.
const CLI::Option *addAnalysisOptions(CLI::App &sub, iv::IvSettings &settings, bool &acceptFlagged);

// --zero was on the command line: it then holds over the zero a scan's file
// records. Asked while the parser lives (a command's finish()), never later.
bool zeroGiven(const CLI::Option *zero);
