/*
 * Guards standard output from the program's start to its exit code. Once descriptor 1 stands on
 * /dev/null a write would succeed and lose the text, so reopenClosedStandardDescriptors sets a
 * flag by which writeStdout fails instead. The errno it leaves goes to stdoutFailed.
 */
#include "output.h"

#include "run/exitcode.h"
#include "writeall.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool g_stdoutClosed = false;

} // namespace

void reopenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free number: this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Needed when open() gave another number, as when a lower descriptor could not be filled
        // in an earlier pass.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == STDOUT_FILENO)
            g_stdoutClosed = true;
    }
}

bool writeStdout(const std::string &text)
{
    if (g_stdoutClosed) {
        errno = EBADF;
        return false;
    }
    return writeAll(STDOUT_FILENO, text.data(), text.size()) == text.size();
}

int stdoutFailed(int error)
{
    if (error == EPIPE)
        return EXIT_READER_GONE;
    if (error == EBADF && g_stdoutClosed)
        std::fputs("evalkit: standard output is closed; nothing could be printed\n", stderr);
    else
        std::fprintf(stderr, "evalkit: writing to standard output failed: %s\n", std::strerror(error));
    return exitcode::KitFailure;
}
