#pragma once
// Numbers as the analysis's sentences and settings show them: the shortest
// form that reads back to the same value to the digits given ("%.6g").

#include <string>

namespace iv {
std::string num(double value, int digits = 6);
} // namespace iv
