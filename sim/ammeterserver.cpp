#include "ammeterserver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

int AmmeterServer::listenAt(const std::string &socketPath, std::string *problem)
{
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        *problem = "the socket path " + socketPath + " is empty or too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket left behind by a simulator that ended without removing it: the
    // port it was named after is ours now.
    ::unlink(socketPath.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        *problem = "cannot serve the ammeter on " + socketPath + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

void AmmeterServer::serve(int listening, const std::string &socketPath)
{
    close();
    m_listening = listening;
    m_path = socketPath;
}

void AmmeterServer::close()
{
    if (m_listening < 0)
        return;
    ::close(m_listening);
    ::unlink(m_path.c_str());
    m_listening = -1;
}

// Nothing is read from a client, so one that never reads holds nothing up.
void AmmeterServer::answerClients(int listening, const std::function<double()> &readingAmperes)
{
    for (;;) {
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%.6e\n", readingAmperes());
        (void)!::send(client, text, std::size_t(n), MSG_NOSIGNAL);
        ::close(client);
    }
}

} // namespace sim
