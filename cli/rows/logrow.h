#pragma once
// What a log file holds: comment lines about the run, a header whose column
// names carry their units, and one row per successful status exchange.
// A sweep's rows are these rows with its own columns added ("point",
// "vbias_point_V" after time_utc, "command_status" at the end).

#include "run/kitinfo.h"
#include "link/kitstatus.h"

#include <chrono>
#include <string>
#include <vector>

// time_utc followed by the status columns (statusKeys()).
std::vector<std::string> logColumns();

// The row of one status: the time in ISO 8601 UTC, numbers as the kit sent
// them (empty when the kit's text is no number), flags as 1 or 0.
std::vector<std::string> logRow(std::chrono::system_clock::time_point time, const KitStatus &status);

// The comment texts that open a file: program version, port, USB serial
// number, both firmware versions, start time.
std::vector<std::string> logPreamble(const KitInfo &kit, std::chrono::system_clock::time_point start);
