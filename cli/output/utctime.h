#pragma once
#include <chrono>
#include <string>

// ISO 8601 in UTC with milliseconds: "2026-12-16T01:02:03.456Z".
std::string utcText(std::chrono::system_clock::time_point time);
