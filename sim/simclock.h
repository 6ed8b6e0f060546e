#pragma once
// The simulated kit's one clock: every time it records, paces or advances by.

#include <chrono>

namespace sim {

using Clock = std::chrono::steady_clock;

} // namespace sim
