#include "childcommand.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
[[noreturn]] void execChild(char *const argv[], char *const envp[], int errorPipe, pid_t parent)
{
    setpgid(0, 0);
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
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(errorPipe[0]);
        execChild(argPointers.data(), envPointers.data(), errorPipe[1], parent);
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
        std::this_thread::sleep_for(timings.slice);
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
