#pragma once
// SIGTERM, SIGINT and SIGHUP end the panel the way Exit does: the worker sees
// kill and closes its port (its lock file goes with it), the main loop ends
// and main joins the worker. A second signal of the same kind ends the
// process at once.

#include "mainwindow.h"
#include "panel/engine/stopsignals.h"

#include <csignal>
#include <memory>

inline std::unique_ptr<StopSignals> exitOnStopSignals(MainWindow &window)
{
    return StopSignals::install({SIGTERM, SIGINT, SIGHUP}, [&window](int) { window.funExit(); });
}
