#pragma once
// The two printed forms of one quick status.

#include "run/kitinfo.h"
#include "link/kitstatus.h"

#include <chrono>
#include <string>

// An aligned table with units, one quantity a line, values as the kit sent
// them; ends in a line feed.
std::string statusTable(const KitStatus &status, const KitInfo &kit);

// One JSON object on one line: the log's column names as keys, numbers as
// numbers (null when the kit's text is no finite number), flags as booleans,
// the firmware versions and the port as strings.
std::string statusJson(const KitStatus &status, const KitInfo &kit, std::chrono::system_clock::time_point time);

// A JSON string literal, quotes included.
std::string jsonString(const QString &text);
