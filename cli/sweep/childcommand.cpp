#include "childcommand.h"

#include "fdio.h"
#include "output/writeall.h"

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
#include <variant>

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

// Copies what the command wrote so far to passTo (none when -1) and keeps
// its tail; waits up to `wait` for something to come. False at the end of
// the output (every writer has closed the pipe).
bool passOutput(int fd, std::string &captured, std::chrono::milliseconds wait, int passTo)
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
    // Should our standard output be gone, the capture goes on without it.
    if (passTo >= 0)
        writeAll(passTo, buffer, std::size_t(got));
    captured.append(buffer, std::size_t(got));
    if (captured.size() > CAPTURE_KEPT)
        captured.erase(0, captured.size() - CAPTURE_KEPT);
    return true;
}

QString cannotRun(const char *what, const std::string &program, int error)
{
    return QStringLiteral("cannot %1 the command %2: %3")
        .arg(QLatin1String(what), quoted(program), QString::fromStdString(std::generic_category().message(error)));
}

// A command that was forked: its process (the leader of its own group), the
// errno exec failed with if it did, and the read end of its output when
// captured.
struct Spawned {
    pid_t pid = -1;
    std::optional<int> notStarted;
    UniqueFd output;
};

// Forks and execs the command; the outcome instead when it could not be forked.
std::variant<Spawned, ChildOutcome> spawn(const std::vector<std::string> &argv, const Environment &extra,
                                          bool capture)
{
    std::vector<std::string> args(argv);
    std::vector<std::string> env = mergedEnvironment(extra);
    const std::vector<char *> argPointers = pointers(args);
    const std::vector<char *> envPointers = pointers(env);

    ChildOutcome failed;
    failed.status = 126;
    UniqueFd errorRead, errorWrite, outputRead, outputWrite;
    if (!makePipe(errorRead, errorWrite)) {
        failed.message = cannotRun("run", argv.front(), errno);
        return failed;
    }
    if (capture && !makePipe(outputRead, outputWrite)) {
        failed.message = cannotRun("capture the output of", argv.front(), errno);
        return failed;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(errorRead.get());
        execChild(argPointers.data(), envPointers.data(), errorWrite.get(), outputWrite.get(), parent);
    }
    const int forkError = errno;
    // Only the child writes to these.
    errorWrite.reset();
    outputWrite.reset();
    if (pid < 0) {
        failed.message = cannotRun("run", argv.front(), forkError);
        return failed;
    }

    // Also here, so that the group exists before we might signal it.
    setpgid(pid, pid);
    // What the command leaves behind when it ends comes to us, not to init
    // (which in a container may never reap it), so that we can reap it and
    // tell when its group is empty.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Spawned spawned;
    spawned.pid = pid;
    // Returns at once: exec either closes the pipe or the child reports why not.
    spawned.notStarted = execError(errorRead.get());
    spawned.output = std::move(outputRead);
    return spawned;
}

// Ends a command's process group: SIGTERM first, SIGKILL once the grace
// has passed (and again after each further grace).
class GroupEnder {
public:
    GroupEnder(pid_t pid, std::chrono::milliseconds grace) : m_pid(pid), m_grace(grace) {}

    void operator()(SteadyClock::time_point now)
    {
        if (!m_signalled) {
            kill(-m_pid, SIGTERM);
            kill(-m_pid, SIGCONT); // a stopped process gets its SIGTERM only once it runs
            m_signalled = true;
            m_signalledAt = now;
        } else if (now - m_signalledAt >= m_grace) {
            kill(-m_pid, SIGKILL);
            m_signalledAt = now; // SIGKILL again only after another grace
        }
    }
    // The next call starts again with SIGTERM.
    void restart() { m_signalled = false; }

private:
    pid_t m_pid;
    std::chrono::milliseconds m_grace;
    // A flag beside the time, not an optional: GCC 12 warns that an optional
    // time point may be used uninitialised here.
    bool m_signalled = false;
    SteadyClock::time_point m_signalledAt;
};

// Waits until the command has ended, passing its output on meanwhile and
// ending its group once the stop flag is set or the time-out passes. Sets
// the outcome's status (and timedOut, and a message for a command stopped by
// the terminal); returns whether the group was told to end, or empty when
// someone else reaped the command (the outcome is then complete).
std::optional<bool> waitForExit(Spawned &child, const std::string &program, const std::atomic_bool &stop,
                                const ChildTimings &timings, std::string *captured, int passTo,
                                GroupEnder &endGroup, ChildOutcome &outcome)
{
    const auto started = SteadyClock::now();
    bool ending = false; // the group has been told to end
    for (;;) {
        int waitStatus = 0;
        const pid_t ended = waitpid(child.pid, &waitStatus, child.notStarted ? 0 : WNOHANG | WUNTRACED);
        if (ended == child.pid && WIFSTOPPED(waitStatus)) {
            const int sig = WSTOPSIG(waitStatus);
            if ((sig == SIGTTIN || sig == SIGTTOU) && !ending) {
                // Its group is not the terminal's: reading the terminal (or
                // changing its settings) stops it for good.
                outcome.message = QStringLiteral("the command %1 stopped because it used the terminal, which a "
                                                 "command run by the sweep cannot do (give it its input another way)")
                                      .arg(quoted(program));
                ending = true;
            }
            continue;
        }
        if (ended == child.pid) {
            outcome.status = statusOf(waitStatus);
            return ending;
        }
        if (ended < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): its status is lost.
            outcome.status = 1;
            outcome.message = QStringLiteral("lost track of the command %1").arg(quoted(program));
            kill(-child.pid, SIGKILL);
            return std::nullopt;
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
        if (child.output.valid() && passOutput(child.output.get(), *captured, timings.slice, passTo))
            continue; // the wait for output was the slice
        child.output.reset(); // its output has ended (or was never taken); the command may still run
        std::this_thread::sleep_for(timings.slice);
    }
}

// What the command wrote just before it ended; a process it left running
// that holds the pipe open is not waited for beyond a few slices.
void drainOutput(UniqueFd &output, std::string &captured, std::chrono::milliseconds slice, int passTo)
{
    if (!output.valid())
        return;
    for (int idle = 0; idle < 5 && passOutput(output.get(), captured, slice, passTo);) {
        pollfd more{output.get(), POLLIN, 0};
        idle = poll(&more, 1, 0) > 0 ? 0 : idle + 1;
    }
    output.reset();
}

// The command is gone; what it started may not be. Nothing of its group
// stays behind: orphans come to us and are reaped here. Bounded, for a
// process stuck in the kernel that even SIGKILL does not end at once.
void reapGroup(pid_t pid, GroupEnder &endGroup, const ChildTimings &timings)
{
    auto now = SteadyClock::now();
    endGroup.restart();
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

} // namespace

ChildOutcome runChildCommand(const std::vector<std::string> &argv, const Environment &extra,
                             const std::atomic_bool &stop, const ChildTimings &timings, std::string *captured,
                             int passTo)
{
    auto spawned = spawn(argv, extra, captured != nullptr);
    if (auto *failed = std::get_if<ChildOutcome>(&spawned))
        return *failed;
    Spawned &child = std::get<Spawned>(spawned);

    ChildOutcome outcome;
    GroupEnder endGroup(child.pid, timings.termGrace);
    const auto ending = waitForExit(child, argv.front(), stop, timings, captured, passTo, endGroup, outcome);
    if (!ending)
        return outcome;
    if (captured)
        drainOutput(child.output, *captured, timings.slice, passTo);
    // After a stop or a time-out nothing of its group stays behind.
    if (*ending || stop.load())
        reapGroup(child.pid, endGroup, timings);

    // The stop flag may have been set just as the command ended by itself:
    // that is an interruption as well.
    outcome.interrupted = stop.load();
    if (child.notStarted) {
        outcome.status = *child.notStarted == ENOENT ? 127 : 126;
        outcome.message = cannotRun("run", argv.front(), *child.notStarted);
    }
    return outcome;
}

} // namespace sweep
