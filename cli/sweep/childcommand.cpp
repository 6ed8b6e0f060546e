#include "childcommand.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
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
[[noreturn]] void execChild(char *const argv[], char *const envp[], int errorPipe, int outputPipe, pid_t parent)
{
    setpgid(0, 0);
    if (outputPipe >= 0)
        dup2(outputPipe, STDOUT_FILENO); // dup2 clears close-on-exec on the copy
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &defaults, nullptr);
    // A sweep killed with SIGKILL ends nothing itself: the command learns of
    // it by SIGTERM. Gone already before this took effect: the same.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        raise(SIGTERM);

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

// Copies what the command wrote so far to our standard output and keeps its
// tail; waits up to `wait` for something to come. False at the end of the
// output (every writer has closed the pipe).
bool passOutput(int fd, std::string &captured, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    const int n = poll(&ready, 1, int(wait.count()));
    if (n <= 0)
        return true; // nothing yet (or EINTR): the caller looks again
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return false;
    for (ssize_t done = 0; done < got;) {
        const ssize_t written = write(STDOUT_FILENO, buffer + done, std::size_t(got - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break; // our standard output is gone: the capture goes on without it
        done += written;
    }
    captured.append(buffer, std::size_t(got));
    if (captured.size() > CAPTURE_KEPT)
        captured.erase(0, captured.size() - CAPTURE_KEPT);
    return true;
}

} // namespace

ChildOutcome runChildCommand(const std::vector<std::string> &argv, const Environment &extra,
                             const std::atomic_bool &stop, const ChildTimings &timings, std::string *captured)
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
    int outputPipe[2] = {-1, -1};
    if (captured && pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        outcome.status = 126;
        outcome.message = QStringLiteral("cannot capture the output of the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(errno)));
        return outcome;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(errorPipe[0]);
        execChild(argPointers.data(), envPointers.data(), errorPipe[1], outputPipe[1], parent);
    }
    const int forkError = errno;
    close(errorPipe[1]);
    if (outputPipe[1] >= 0)
        close(outputPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        if (outputPipe[0] >= 0)
            close(outputPipe[0]);
        outcome.status = 126;
        outcome.message = QStringLiteral("cannot run the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(forkError)));
        return outcome;
    }

    // Also here, so that the group exists before we might signal it.
    setpgid(pid, pid);
    // What the command leaves behind when it ends comes to us, not to init
    // (which in a container may never reap it), so that we can reap it and
    // tell when its group is empty.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Returns at once: exec either closes the pipe or the child reports why not.
    const auto notStarted = execError(errorPipe[0]);
    close(errorPipe[0]);

    const auto started = SteadyClock::now();
    bool ending = false; // the group has been told to end
    std::optional<SteadyClock::time_point> signalled;
    auto endGroup = [&](SteadyClock::time_point now) {
        if (!signalled) {
            kill(-pid, SIGTERM);
            kill(-pid, SIGCONT); // a stopped process gets its SIGTERM only once it runs
            signalled = now;
        } else if (now - *signalled >= timings.termGrace) {
            kill(-pid, SIGKILL);
            signalled = now; // SIGKILL again only after another grace
        }
    };
    for (;;) {
        int waitStatus = 0;
        const pid_t ended = waitpid(pid, &waitStatus, notStarted ? 0 : WNOHANG | WUNTRACED);
        if (ended == pid && WIFSTOPPED(waitStatus)) {
            const int sig = WSTOPSIG(waitStatus);
            if ((sig == SIGTTIN || sig == SIGTTOU) && !ending) {
                // Its group is not the terminal's: reading the terminal (or
                // changing its settings) stops it for good.
                outcome.message = QStringLiteral("the command %1 stopped because it used the terminal, which a "
                                                 "command run by the sweep cannot do (give it its input another way)")
                                      .arg(quoted(argv.front()));
                ending = true;
            }
            continue;
        }
        if (ended == pid) {
            outcome.status = statusOf(waitStatus);
            break;
        }
        if (ended < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): its status is lost.
            outcome.status = 1;
            outcome.message = QStringLiteral("lost track of the command %1").arg(quoted(argv.front()));
            kill(-pid, SIGKILL);
            if (outputPipe[0] >= 0)
                close(outputPipe[0]);
            return outcome;
        }
        if (ended < 0)
            continue;
        const auto now = SteadyClock::now();
        if (!ending && stop.load())
            ending = true;
        if (!ending && timings.timeout && now - started >= *timings.timeout) {
            outcome.timedOut = true;
            ending = true;
        }
        if (ending)
            endGroup(now);
        if (outputPipe[0] >= 0 && passOutput(outputPipe[0], *captured, timings.slice))
            continue; // the wait for output was the slice
        if (outputPipe[0] >= 0) {
            close(outputPipe[0]); // its output has ended; the command may still run
            outputPipe[0] = -1;
        }
        std::this_thread::sleep_for(timings.slice);
    }
    // What it wrote just before it ended; a process it left running that
    // holds the pipe open is not waited for beyond a few slices.
    if (outputPipe[0] >= 0) {
        for (int idle = 0; idle < 5 && passOutput(outputPipe[0], *captured, timings.slice);) {
            pollfd more{outputPipe[0], POLLIN, 0};
            idle = poll(&more, 1, 0) > 0 ? 0 : idle + 1;
        }
        close(outputPipe[0]);
    }

    // The command is gone; what it started may not be. After a stop or a
    // time-out nothing of its group stays behind: orphans come to us and are
    // reaped here. Bounded, for a process stuck in the kernel that even
    // SIGKILL does not end at once.
    if (ending || stop.load()) {
        auto now = SteadyClock::now();
        signalled.reset();
        endGroup(now);
        const auto giveUp = now + 2 * timings.termGrace + timings.slice;
        auto reap = [pid] {
            while (waitpid(-pid, nullptr, WNOHANG) > 0) {
            }
        };
        for (reap(); kill(-pid, 0) == 0 && now < giveUp; reap()) {
            std::this_thread::sleep_for(timings.slice);
            now = SteadyClock::now();
            endGroup(now);
        }
    }

    // The stop flag may have been set just as the command ended by itself:
    // that is an interruption as well.
    outcome.interrupted = stop.load();
    if (notStarted) {
        outcome.status = *notStarted == ENOENT ? 127 : 126;
        outcome.message = QStringLiteral("cannot run the command %1: %2")
                              .arg(quoted(argv.front()), QString::fromStdString(std::generic_category().message(*notStarted)));
    }
    return outcome;
}

} // namespace sweep
