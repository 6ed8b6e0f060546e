#pragma once
// A scan's "# ammeter_zero_A:" line (runcolumns::AMMETER_ZERO), as both its
// readers (evalkit vbd's and evalkit-plot's) take it.

#include <string>
#include <string_view>
#include <variant>

// The line's value as the ammeter's zero in amperes: a number in the C form,
// finite and at most maxAmperes either way; otherwise the sentence saying
// why it is none.
std::variant<double, std::string> recordedZero(std::string_view value, double maxAmperes);
