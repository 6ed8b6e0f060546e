#pragma once
// Runs the user's command once, as given: argv straight to execvp, never
// through a shell, with a few variables added to the environment.

#include <QString>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace sweep {

struct ChildOutcome {
    // The command's exit status; 128 + the signal that ended it; 127 when
    // the program was not found and 126 when it could not be run otherwise.
    int status = 0;
    // The stop flag was set by the time the command ended: it was ended
    // (see below), or it ended of the same Ctrl-C.
    bool interrupted = false;
    // Set when the command could not be started: one line naming it and why.
    QString message;
};

struct ChildTimings {
    // After the stop flag is set, the time the command gets to end by itself
    // (a Ctrl-C at a terminal reaches it too: it shares our process group);
    // then it gets SIGTERM, and SIGKILL when termGrace passes as well.
    std::chrono::milliseconds ownExitGrace{1000};
    std::chrono::milliseconds termGrace{5000};
    // How often the wait looks at the command and at the stop flag.
    std::chrono::milliseconds slice{20};
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (looked up in PATH when it holds no slash) with argv as its
// arguments and our environment plus `extra` (replacing variables of the same
// name), and waits until it has ended. Standard input, output and error are
// ours. The child starts with no signal blocked or ignored, whatever the
// caller's settings. argv must not be empty.
ChildOutcome runChildCommand(const std::vector<std::string> &argv, const Environment &extra,
                             const std::atomic_bool &stop, const ChildTimings &timings = {});

} // namespace sweep
