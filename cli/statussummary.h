#pragma once
#include "quickstatus.h"

#include <string>

// The few values a progress line shows: "VBias 28.01 V, 24.87 °C → -20.00 °C,
// TEC 540 mA, TempOK No".
std::string statusSummary(const QuickStatus &status);
