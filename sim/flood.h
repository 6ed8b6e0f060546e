#pragma once
// A broken device's flood: one line written again and again, as fast as the
// wire takes it, from a thread of its own until stopped.
//
// Locking: start() and stop() are called from the owner's side, one at a
// time. The thread shares only two atomics with them and takes no lock
// itself: each write goes through the WriteOnce it is given, which takes
// the kit's lock for that one write.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace sim {

class Flood {
public:
    // One write attempt: `closed` when the kit has no master (any more) or
    // is ending; else write(2)'s result and errno, and the master to wait
    // on should it be full.
    struct Attempt {
        bool closed = false;
        ssize_t written = 0;
        int error = 0;
        int fd = -1;
    };
    using WriteOnce = std::function<Attempt(const char *data, std::size_t size)>;

    Flood() = default;
    ~Flood() { stop(); }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    // Stops any flood before; an empty line starts none.
    void start(const std::string &line, WriteOnce writeOnce);
    void stop();
    std::size_t bytes() const { return m_bytes; }

private:
    void run(const std::string &chunk, const WriteOnce &writeOnce);

    std::atomic_bool m_running{false};
    std::atomic<std::size_t> m_bytes{0};
    std::thread m_thread;
};

} // namespace sim
