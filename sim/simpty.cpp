/*
 * Opens a pseudo-terminal pair and a wake pipe, and writes to the master either at full speed or
 * at a UART's pace. Pacing sleeps before each piece until the wire would have carried it, with
 * m_wireFree holding the time the wire is next idle, shared by writeAll and writeOnce.
 */
#include "simpty.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

SimPty::SimPty()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slavePath = name;

    termios raw{};
    tcgetattr(m_slave, &raw);
    // Without raw mode the terminal would echo the kit's own replies back to the master, to be
    // read as commands, and would translate line ends.
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // The destructor does not run when a constructor throws, so both ends are closed by hand.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(m_master);
        ::close(m_slave);
        throw std::runtime_error("pipe failed");
    }
}

SimPty::~SimPty()
{
    closeMaster();
    ::close(m_slave);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void SimPty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

ssize_t SimPty::read(char *buffer, std::size_t size) { return ::read(m_master, buffer, size); }

int SimPty::unreadAtSlave() const
{
    int waiting = 0;
    return ioctl(m_slave, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// The pipe does not block: a byte lost because it is full does no harm, as those already in it
// wake the poller.
void SimPty::wake(char why) { (void)!::write(m_wake[1], &why, 1); }

void SimPty::drainWake()
{
    char drain[64];
    while (::read(m_wake[0], drain, sizeof drain) > 0) {}
}

void SimPty::setBaud(int baud) { m_baud = std::max(0, baud); }

// Sleeps until `bytes` more bytes would have left a UART at m_baud: each
// piece reaches the other side once its last bit has.
void SimPty::waitForWire(std::size_t bytes)
{
    const auto now = Clock::now();
    const auto perByte = std::chrono::duration<double>(10.0 / m_baud);
    // Back-to-back pieces queue up, while idle time earns no credit: with the wire busy for
    // another 3 ms, 16 bytes at 115200 baud end 4.4 ms from now. m_baud must not be 0 here.
    m_wireFree = std::max(now, m_wireFree) + std::chrono::duration_cast<Clock::duration>(perByte * double(bytes));
    std::this_thread::sleep_until(m_wireFree);
}

ssize_t SimPty::writeOnce(const char *data, std::size_t size, std::size_t pacedPiece)
{
    const std::size_t piece = paced() ? std::min(pacedPiece, size) : size;
    if (paced())
        waitForWire(piece);
    return ::write(m_master, data, piece);
}

void SimPty::writeAll(const std::string &bytes)
{
    // Pieces of 16 bytes (1.4 ms at 115200 baud): the other side sees a
    // reply arrive as it would from the wire, not all at once at its end.
    constexpr std::size_t PIECE = 16;
    // `paced` is how far the wire time has been paid. If 10 of 16 bytes are taken, the next piece
    // ends at 26 and waits for 10 more bytes, not 16.
    std::size_t done = 0, paced = 0;
    while (done < bytes.size() && m_master >= 0 && m_writing) {
        const std::size_t piece = m_baud > 0 ? std::min(PIECE, bytes.size() - done) : bytes.size() - done;
        if (m_baud > 0 && done + piece > paced) {
            waitForWire(done + piece - paced);
            paced = done + piece;
        }
        const ssize_t n = ::write(m_master, bytes.data() + done, piece);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{m_master, POLLOUT, 0};
            // A full queue is waited on for at most 100 ms at a time, then the loop's conditions
            // are checked again.
            poll(&out, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

} // namespace sim
