#pragma once
// Runs the user's command once, as given: argv straight to execvp, never
// through a shell, with a few variables added to the environment, in a
// process group of its own, so that ending it ends whatever it started too.

#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

struct ChildOutcome {
    // The command's exit status; 128 + the signal that ended it; 127 when
    // the program was not found and 126 when it could not be run otherwise.
    int status = 0;
    // The stop flag was set by the time the command ended: it was ended
    // (see below), or it ended by itself meanwhile.
    bool interrupted = false;
    // It was still running when the time-out passed, and was ended.
    bool timedOut = false;
    // Set when the command could not be started: one line naming it and why.
    QString message;
};

struct ChildTimings {
    // Once the stop flag is set, or the time-out has passed, the command's
    // process group gets SIGTERM, and SIGKILL when termGrace passes too.
    // (A Ctrl-C at a terminal does not reach it: its group is not the
    // terminal's.) Empty time-out: the command may run as long as it likes.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds termGrace{2000};
    // How often the wait looks at the command and at the stop flag.
    std::chrono::milliseconds slice{20};
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (looked up in PATH when it holds no slash) with argv as its
// arguments and our environment plus `extra` (replacing variables of the same
// name), and waits until it has ended. Standard input, output and error are
// ours. The child starts with no signal blocked or ignored, whatever the
// caller's settings, as the leader of a new process group. When it is ended
// (stop or time-out), every process left in its group is ended with it before
// this returns. Should the calling thread end first (the program killed with
// SIGKILL), the command gets SIGTERM; what it started is its own to end.
// argv must not be empty.
//
// With `captured`, the command's standard output goes through a pipe instead:
// every byte is copied as it comes to passTo (our standard output unless
// told otherwise; -1: to nowhere), and the last CAPTURE_KEPT bytes are kept
// in *captured (for reading its last line).
ChildOutcome runChildCommand(const std::vector<std::string> &argv, const Environment &extra,
                             const std::atomic_bool &stop, const ChildTimings &timings = {},
                             std::string *captured = nullptr, int passTo = 1);

inline constexpr std::size_t CAPTURE_KEPT = 64 * 1024;

} // namespace sweep
