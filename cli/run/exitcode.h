#pragma once
// What evalkit's exit status tells a script: the one list, from which the
// help text and the man page's list are written.

#include <array>

namespace exitcode {
inline constexpr int Done = 0;
inline constexpr int KitFailure = 1;   // no kit, a port that won't open, a failed exchange, a failed write
inline constexpr int BadArguments = 2; // nothing was sent
inline constexpr int TimedOut = 3;
inline constexpr int LinkLost = 4;     // the port failed, or the kit fell silent, in the middle of a run
inline constexpr int NotTaken = 5;     // the kit did not report what a command asked for (RampStepResult's rule)
inline constexpr int Flagged = 6;      // a value to look at: a breakdown voltage came with a flag
inline constexpr int Refused = 7;      // the far end refused a write or the run's lock, its reason quoted
inline constexpr int Interrupted = 130; // SIGINT, SIGTERM or SIGHUP

struct Meaning {
    int code;
    const char *text;
};

inline constexpr std::array<Meaning, 9> MEANINGS{{
    {Done, "done"},
    {KitFailure, "kit, link or file failure: no kit found, a port that would not open, a failed exchange, "
                 "a failed write"},
    {BadArguments, "bad arguments: nothing was sent to the kit"},
    {TimedOut, "time-out: wait tempok, or a sweep point that did not settle in time"},
    {LinkLost, "link lost in the middle of a run (the port failed or the kit fell silent)"},
    {NotTaken, "the kit did not take the command: its status still reports something else, or its read-back "
               "could not be used"},
    {Flagged, "a value to look at: vbd gave a breakdown voltage with a flag (shown, not fitted unless "
              "--accept-flagged)"},
    {Refused, "the device refused: its own checks, access control, or a lock held by another client (its "
              "reason quoted)"},
    {Interrupted, "interrupted (Ctrl-C, SIGTERM, or SIGHUP when the terminal closes)"},
}};
} // namespace exitcode
