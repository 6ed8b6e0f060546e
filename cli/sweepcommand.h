#pragma once
// evalkit sweep vbias FROM TO STEP [--settle-tol V] [--hold S] [--max-rate V/s]
//                 [--require-tempok] --csv FILE [-- CMD ARG...]

#include "kitsession.h"
#include "runcontext.h"

#include <string>
#include <vector>

struct SweepOptions {
    double from = 0.0, to = 0.0;  // V, each within 0..50
    double step = 0.0;            // V, above 0; the direction follows from and to
    double settleTolerance = 0.01; // V
    double holdSeconds = 1.0;
    double maxRate = 1.0;          // V/s
    bool requireTempOk = false;
    std::string csvPath;           // not created yet: the sweep creates it (CsvFile)
    std::vector<std::string> command; // after "--", run once per point; empty: none
};

// Runs a sweep on a connected session; returns the exit code.
int runSweep(KitSession &session, const SweepOptions &options, const RunContext &context);
