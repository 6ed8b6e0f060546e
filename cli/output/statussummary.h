#pragma once
#include "link/kitstatus.h"

#include <string>

// What a progress line shows while waiting for TempOK: "temperature
// 24.87 °C → -20.00 °C, TEC 540 mA, TempOK No".
std::string temperatureSummary(const KitStatus &status);
// The same after the bias voltage: "VBias 28.01 V, temperature ...".
std::string statusSummary(const KitStatus &status);
