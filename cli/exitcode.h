#pragma once
// What evalkit's exit status tells a script.

namespace exitcode {
inline constexpr int Done = 0;
inline constexpr int KitFailure = 1;   // no kit, a port that won't open, a failed exchange
inline constexpr int BadArguments = 2; // nothing was sent
inline constexpr int TimedOut = 3;
inline constexpr int LinkLost = 4;     // the port failed in the middle of a run
inline constexpr int Interrupted = 130;
} // namespace exitcode
