/*
 * Keeps one signal latch for the whole process and offers a wait that a signal can cut short. The
 * loops elsewhere read the latch's two flags through the accessors, while the wait also polls its
 * descriptor.
 */
#include "interrupt.h"

#include "link/signallatch.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <poll.h>

namespace {

std::unique_ptr<SignalLatch> g_latch;

} // namespace

void installInterruptHandlers()
{
    // A repeated call keeps the latch already there, so the handlers are set up once.
    if (!g_latch)
        g_latch = std::make_unique<SignalLatch>(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP},
                                                SignalLatch::Second::IsCaught);
}

const std::atomic_bool &stopRequested() { return SignalLatch::firstCaught(); }
const std::atomic_bool &abortRequested() { return SignalLatch::secondCaught(); }

bool waitUnlessInterrupted(std::chrono::steady_clock::duration duration)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    for (;;) {
        // Looked at before the clock, so a signal that came earlier gives true even for a wait of
        // zero.
        if (stopRequested().load())
            return true;
        const auto now = Clock::now();
        if (now >= end)
            return false;
        // Rounded up, so the wait never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        // With no latch, poll gets no descriptors and simply sleeps. One poll lasts at most 60000
        // ms, which keeps the cast to int in range; a wait of 150 s takes rounds of 60, 60 and 30
        // s.
        pollfd wake{g_latch ? g_latch->wakeFd() : -1, POLLIN, 0};
        // The pipe only wakes the wait; the flag says whether to stop.
        if (poll(&wake, g_latch ? 1 : 0, int(std::min<long long>(left.count(), 60000))) > 0)
            g_latch->takeCaught();
    }
}
