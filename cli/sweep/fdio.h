#pragma once
// Plain file descriptors as a sweep's command uses them: one that closes
// itself, and the pipes its output comes through (writeall.h writes them).

namespace sweep {

// Owns one file descriptor and closes it when it goes (or is reset).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : m_fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The two ends of a new pipe, both closed on exec; false (errno set) when
// none could be made.
bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd);

} // namespace sweep
