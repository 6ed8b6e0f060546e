#include "fdio.h"

#include <fcntl.h>
#include <unistd.h>

namespace sweep {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

std::size_t writeAll(int fd, const char *data, std::size_t size, int nothingTaken)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = nothingTaken;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}

} // namespace sweep
