#pragma once
// The kit's end of a pseudo-terminal: the panel opens slavePath() as it would
// the kit's USB bridge, the kit reads and writes the master. Writes can be
// paced as a UART at a given rate sends them. A pipe wakes the kit's thread
// from its poll when a test changes what it should watch.
//
// Locking: none of its own. SimKit's mutex guards every write to the master
// and the pacing (rate and when the wire is free). The master is closed only
// on the kit's thread (or after it has ended), so that thread reads it
// without the lock; others read its descriptor under the lock.

#include "simclock.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace sim {

class SimPty {
public:
    SimPty(); // throws std::runtime_error when no pseudo-terminal can be had
    ~SimPty();
    SimPty(const SimPty &) = delete;
    SimPty &operator=(const SimPty &) = delete;

    const std::string &slavePath() const { return m_slavePath; }
    int master() const { return m_master; } // -1 once closed
    void closeMaster();
    ssize_t read(char *buffer, std::size_t size);
    // The bytes written to the master that the slave's side holds unread.
    int unreadAtSlave() const;

    // The wake pipe: its reading end for poll, a byte to wake the poller,
    // and emptying it once woken.
    int wakeReader() const { return m_wake[0]; }
    void wake(char why);
    void drainWake();

    // 8N1 at `baud` (ten bits a byte); 0: as fast as the pseudo-terminal
    // takes them.
    void setBaud(int baud);
    bool paced() const { return m_baud > 0; }
    // All of bytes, in paced pieces, until done or the master is closed.
    void writeAll(const std::string &bytes);
    // One write(2) of at most `pacedPiece` bytes when paced (all of them
    // otherwise), after the wire has carried it: its result, errno intact.
    ssize_t writeOnce(const char *data, std::size_t size, std::size_t pacedPiece);
    // The kit is ending: no more writes start.
    void stopWriting() { m_writing = false; }

private:
    void waitForWire(std::size_t bytes);

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    int m_baud = 0;
    Clock::time_point m_wireFree{};
    bool m_writing = true;
};

} // namespace sim
