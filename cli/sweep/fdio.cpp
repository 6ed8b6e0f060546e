/*
 * Closes an owned descriptor before taking another, and makes pipes whose two ends change hands
 * only on success.
 */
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

} // namespace sweep
