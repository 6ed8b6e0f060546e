#include "interrupt.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::atomic_bool g_stop{false};
std::atomic_bool g_abort{false};
int g_wakePipe[2] = {-1, -1};

static_assert(std::atomic_bool::is_always_lock_free, "flags set from a signal handler must be lock-free");

void onSignal(int)
{
    const int savedErrno = errno;
    if (g_stop.exchange(true))
        g_abort.store(true);
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already wakes the waiter.
    [[maybe_unused]] const ssize_t written = write(g_wakePipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void installInterruptHandlers()
{
    if (g_wakePipe[0] >= 0)
        return;
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wakePipe[0] = g_wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR and the loop looks at the flags.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const std::atomic_bool &stopRequested() { return g_stop; }
const std::atomic_bool &abortRequested() { return g_abort; }

bool waitUnlessInterrupted(std::chrono::steady_clock::duration duration)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    for (;;) {
        if (g_stop.load())
            return true;
        const auto now = Clock::now();
        if (now >= end)
            return false;
        // Rounded up, so the wait never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        pollfd wake{g_wakePipe[0], POLLIN, 0};
        // The pipe is only drained, never trusted: the flag says whether to stop.
        if (poll(&wake, g_wakePipe[0] >= 0 ? 1 : 0, int(std::min<long long>(left.count(), 60000))) > 0) {
            char buffer[16];
            while (read(g_wakePipe[0], buffer, sizeof buffer) > 0) {}
        }
    }
}
