#include "signallatch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace {

// What the handler sees; lock-free, so safe to touch inside it.
std::atomic<int> s_writeEnd{-1};
std::atomic_bool s_first{false};
std::atomic_bool s_second{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic_bool::is_always_lock_free);

extern "C" void onStopSignal(int signal)
{
    const int savedErrno = errno;
    // A closing terminal sends SIGHUP more than once (the kernel to the
    // foreground group, the shell to its jobs): only another kind of signal
    // after the first is a second request.
    if (s_first.exchange(true) && signal != SIGHUP)
        s_second = true;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = s_writeEnd.load();
    if (fd >= 0) {
        // A full pipe drops the byte: the flags and the bytes already in it
        // still tell.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalLatch::SignalLatch(std::initializer_list<int> kinds, Second second)
{
    if (s_writeEnd.load() >= 0)
        throw std::logic_error("SignalLatch: already installed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "SignalLatch: pipe");
    m_readEnd = fds[0];
    s_first = false;
    s_second = false;
    s_writeEnd = fds[1];

    for (const int signal : kinds) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // A synchronous program wants a blocking call cut short (EINTR) so it
        // looks at the flags; an event loop restarts its calls.
        action.sa_flags = second == Second::EndsProcess ? (SA_RESTART | SA_RESETHAND) : 0;
        if (::sigaction(signal, &action, &previous) == 0)
            m_saved.push_back({signal, previous});
    }
}

SignalLatch::~SignalLatch()
{
    for (const Saved &saved : m_saved)
        ::sigaction(saved.signal, &saved.action, nullptr);
    ::close(s_writeEnd.exchange(-1));
    ::close(m_readEnd);
}

const std::atomic_bool &SignalLatch::firstCaught()
{
    return s_first;
}

const std::atomic_bool &SignalLatch::secondCaught()
{
    return s_second;
}

std::vector<int> SignalLatch::takeCaught()
{
    std::vector<int> caught;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(m_readEnd, bytes, sizeof bytes);
        if (count <= 0)
            return caught;
        caught.insert(caught.end(), bytes, bytes + count);
    }
}
