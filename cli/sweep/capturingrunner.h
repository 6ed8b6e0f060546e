#pragma once
// How sweep --capture and calibrate run the command at each point: as the
// sweep runs it, with the tail of its standard output kept for the point's
// row (see CsvSweepRows::captureFrom).

#include "sweepdriver.h"

#include <memory>
#include <string>

// *output is emptied as each run starts, so a command that prints nothing
// leaves nothing from the point before. The output is also copied to passTo
// as it comes: our standard output (sweep), standard error, or -1 for
// nowhere (calibrate, whose standard output is its table).
sweep::CommandRunner capturingRunner(std::shared_ptr<std::string> output, int passTo = 1);
