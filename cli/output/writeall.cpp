/*
 * Repeats write() until all bytes are taken or a call fails; a result below size comes with errno
 * set.
 */
#include "writeall.h"

#include <unistd.h>

std::size_t writeAll(int fd, const char *data, std::size_t size, int nothingTaken)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno.
            if (n == 0)
                errno = nothingTaken;
            break;
        }
        done += std::size_t(n);
    }
    return done;
}
