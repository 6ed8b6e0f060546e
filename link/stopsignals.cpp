/*
 * Turns stop signals into ordinary calls on the Qt event loop. The handler writes the signal
 * number as one byte into a pipe, and a notifier on the read end wakes deliver(), which hands each
 * byte to the callback outside signal context. The pipe ends and saved actions are process-wide,
 * so install() refuses a second instance while one holds the pipe.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace {

// The pipe's write end as the handler sees it; lock-free, so safe to read
// inside a signal handler.
std::atomic<int> s_writeEnd{-1};
int s_readEnd = -1;
static_assert(std::atomic<int>::is_always_lock_free);

struct SavedAction {
    int signal;
    struct sigaction action;
};
std::vector<SavedAction> s_saved;

extern "C" void onStopSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = s_writeEnd.load();
    if (fd >= 0) {
        // A full pipe drops the byte: the signals already in it still end the program.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

std::unique_ptr<StopSignals> StopSignals::install(std::initializer_list<int> kinds, Handler onSignal)
{
    if (s_writeEnd.load() >= 0)
        throw std::logic_error("StopSignals: already installed");
    return std::unique_ptr<StopSignals>(new StopSignals(kinds, std::move(onSignal)));
}

StopSignals::StopSignals(const std::vector<int> &kinds, Handler onSignal)
    : m_onSignal(std::move(onSignal))
{
    int fds[2];
    // O_NONBLOCK keeps the handler from blocking on a full pipe and lets the read loop in
    // deliver() end.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "StopSignals: pipe");
    s_readEnd = fds[0];
    s_writeEnd = fds[1];
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::deliver);

    for (const int signal : kinds) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // A signal ignored from the start (nohup, a background job) stays
        // ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND puts the default action back on the first catch, so a second signal of the
        // same kind bypasses the pipe.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        if (::sigaction(signal, &action, &previous) == 0)
            s_saved.push_back({signal, previous});
    }
}

StopSignals::~StopSignals()
{
    // The earlier actions return first, while the pipe is still open.
    for (const SavedAction &saved : s_saved)
        ::sigaction(saved.signal, &saved.action, nullptr);
    s_saved.clear();
    const int writeEnd = s_writeEnd.exchange(-1);
    ::close(writeEnd);
    delete m_notifier;
    ::close(s_readEnd);
    s_readEnd = -1;
}

void StopSignals::deliver()
{
    unsigned char bytes[16];
    // Reads until the pipe is empty: 17 waiting bytes come as 16, then 1, then -1 ends the loop.
    for (;;) {
        const ssize_t count = ::read(s_readEnd, bytes, sizeof bytes);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            m_onSignal(bytes[i]);
    }
}
