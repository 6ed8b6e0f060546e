#include "childcommand.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace sweep {

namespace {

using SteadyClock = std::chrono::steady_clock;

// "NAME=VALUE" texts: ours, less the names `extra` sets, then `extra`.
std::vector<std::string> mergedEnvironment(const Environment &extra)
{
    std::vector<std::string> merged;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &[extraName, value] : extra)
            replaced = replaced || extraName == name;
        if (!replaced)
            merged.push_back(text);
    }
    for (const auto &[name, value] : extra)
        merged.push_back(name + '=' + value);
    return merged;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Between fork and exec only async-signal-safe calls: the parent may have
// other threads, whose locks the child inherits held.
[[noreturn]] void execChild(char *const argv[], char *const envp[], int errorPipe)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &defaults, nullptr);

    execvpe(argv[0], argv, envp);
    const int error = errno;
    ssize_t written;
    do {
        written = write(errorPipe, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    _exit(127);
}

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

// The errno that exec failed with, or none once exec has closed the pipe.
std::optional<int> execError(int errorPipe)
{
    int error = 0;
    ssize_t got;
    do {
        got = read(errorPipe, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof error))
        return error;
    return std::nullopt;
}

QString quoted(const std::string &text) { return QLatin1Char('"') + QString::fromStdString(text) + QLatin1Char('"'); }

} // namespace

ChildOutcome runChildCommand(const std::vector<std::string> &argv, const Environment &extra,
                             const std::atomic_bool &stop, const ChildTimings &timings)
{
    ChildOutcome outcome;
    std::vector<std::string> args(argv);
    std::vector<std::string> env = mergedEnvironment(extra);
    const std::vector<char *> argPointers = pointers(args);
    const std::vector<char *> envPointers = pointers(env);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        outcome.status = 126;
        outcome.message = QStringLiteral("cannot run the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(errno)));
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(errorPipe[0]);
        execChild(argPointers.data(), envPointers.data(), errorPipe[1]);
    }
    const int forkError = errno;
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        outcome.status = 126;
        outcome.message = QStringLiteral("cannot run the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(forkError)));
        return outcome;
    }

    // Returns at once: exec either closes the pipe or the child reports why not.
    const auto notStarted = execError(errorPipe[0]);
    close(errorPipe[0]);

    std::optional<SteadyClock::time_point> stopSeen, termSent;
    for (;;) {
        int waitStatus = 0;
        const pid_t ended = waitpid(pid, &waitStatus, notStarted ? 0 : WNOHANG);
        if (ended == pid) {
            outcome.status = statusOf(waitStatus);
            break;
        }
        if (ended < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): its status is lost.
            outcome.status = 1;
            outcome.message = QStringLiteral("lost track of the command %1").arg(quoted(argv.front()));
            return outcome;
        }
        if (ended < 0)
            continue;
        const auto now = SteadyClock::now();
        if (!stopSeen && stop.load())
            stopSeen = now;
        if (stopSeen && !termSent && now - *stopSeen >= timings.ownExitGrace) {
            kill(pid, SIGTERM);
            termSent = now;
        }
        if (termSent && now - *termSent >= timings.termGrace) {
            kill(pid, SIGKILL);
            termSent = now; // SIGKILL again only after another grace
        }
        std::this_thread::sleep_for(timings.slice);
    }

    // A Ctrl-C at a terminal reaches the command too, and it may end of it
    // before the loop has seen the flag: that is an interruption as well.
    outcome.interrupted = stopSeen.has_value() || stop.load();
    if (notStarted) {
        outcome.status = *notStarted == ENOENT ? 127 : 126;
        outcome.message = QStringLiteral("cannot run the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(*notStarted)));
    }
    return outcome;
}

} // namespace sweep
