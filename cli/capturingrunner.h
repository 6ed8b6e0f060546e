#pragma once
// How sweep --capture and calibrate run the command at each point: as the
// sweep runs it, with the tail of its standard output kept for the point's
// row (see CsvSweepRows::captureFrom).

#include "sweepdriver.h"

#include <memory>
#include <string>

// *output is emptied as each run starts, so a command that prints nothing
// leaves nothing from the point before.
sweep::CommandRunner capturingRunner(std::shared_ptr<std::string> output);
