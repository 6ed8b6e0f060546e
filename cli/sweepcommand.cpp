#include "sweepcommand.h"

#include "exitcode.h"

#include <cstdio>

int runSweep(KitSession &, const SweepOptions &, const RunContext &)
{
    std::fputs("evalkit: sweep is not built yet\n", stderr);
    return exitcode::KitFailure;
}
