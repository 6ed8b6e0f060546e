/*
 * Repeats a line from a background thread until it is stopped or the writer reports closure or a
 * lasting error. start() ends the earlier thread first, since assigning over a joinable
 * std::thread terminates the program.
 */
#include "flood.h"

#include <cerrno>
#include <poll.h>

namespace sim {

void Flood::start(const std::string &line, WriteOnce writeOnce)
{
    stop();
    if (line.empty())
        return;
    // Whole lines in one chunk, so a write cut short resumes mid-chunk
    // without breaking the line pattern.
    std::string chunk;
    while (chunk.size() < 16384)
        chunk += line;
    m_running = true;
    m_thread = std::thread([this, chunk, writeOnce = std::move(writeOnce)] { run(chunk, writeOnce); });
}

void Flood::stop()
{
    // Cleared before the join, as run() checks it between writes; in the reverse order the join
    // could wait forever.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void Flood::run(const std::string &chunk, const WriteOnce &writeOnce)
{
    std::size_t offset = 0;
    while (m_running) {
        const Attempt attempt = writeOnce(chunk.data() + offset, chunk.size() - offset);
        if (attempt.closed)
            return;
        if (attempt.written > 0) {
            m_bytes += std::size_t(attempt.written);
            offset = (offset + std::size_t(attempt.written)) % chunk.size();
        } else if (attempt.written < 0 && attempt.error == EAGAIN) {
            pollfd out{attempt.fd, POLLOUT, 0};
            // The 20 ms limit lets the loop notice stop() even while the wire stays full.
            poll(&out, 1, 20);
        } else if (attempt.written < 0 && attempt.error != EINTR) {
            return;
        }
    }
}

} // namespace sim
