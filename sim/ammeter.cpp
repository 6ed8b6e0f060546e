/*
 * Finds and reads the Unix socket of a simulated kit. The port's path is turned into a file name
 * in a folder of the user's own, so both sides reach the same socket from the port alone. A reader
 * connects, collects text until the other end closes, and returns it without its newline. Failures
 * are told through problem, which must not be null.
 */
#include "ammeter.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

std::string folder()
{
    return "/tmp/evalkit-sim-" + std::to_string(getuid());
}

// Closes the descriptor however the reading ends.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string ammeterSocketPath(const std::string &portPath)
{
    // "/dev/" is cut off and the slashes left become dashes; a path from elsewhere, "/tmp/kit",
    // becomes "-tmp-kit" and then "tmp-kit".
    std::string name = portPath.rfind("/dev/", 0) == 0 ? portPath.substr(5) : portPath;
    for (char &c : name)
        if (c == '/')
            c = '-';
    while (!name.empty() && name.front() == '-')
        name.erase(0, 1);
    return folder() + '/' + name + ".ammeter";
}

bool makeAmmeterFolder(std::string *problem)
{
    const std::string path = folder();
    // EEXIST only says that something has this name; what it is and whose is checked next.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link of this name is refused even if it leads
    // to a folder.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        *problem = path + " is not a folder of this user's";
        return false;
    }
    return true;
}

std::optional<std::string> readAmmeter(const std::string &socketPath, std::string *problem)
{
    sockaddr_un address{};
    // A path as long as the field is refused too: copy() writes no ending zero, so the last byte
    // must stay zero from the initialisation.
    if (socketPath.size() >= sizeof address.sun_path) {
        *problem = "the socket path " + socketPath + " is too long";
        return std::nullopt;
    }
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    const Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0 || ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *problem = "no simulated kit answers on " + socketPath + " (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // The kit answers at once; two seconds is a kit that is stuck.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // The time left is worked out anew each turn, so the 2 s hold for the whole reading and
        // not for each piece of it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd in{socket.fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&in, 1, int(left.count())) == 0) {
            *problem = "the simulated kit on " + socketPath + " sent no reading within 2 s";
            return std::nullopt;
        }
        char buffer[128];
        const ssize_t n = ::read(socket.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *problem = std::string("reading the ammeter failed: ") + std::strerror(errno);
            return std::nullopt;
        }
        // The end of the stream marks the end of the reading.
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    // The newline shows that the reading is whole: "1.23" without one may be the start of a longer
    // number.
    if (text.empty() || text.back() != '\n') {
        *problem = "the simulated kit on " + socketPath + " sent no whole reading";
        return std::nullopt;
    }
    text.pop_back();
    return text;
}

} // namespace sim
