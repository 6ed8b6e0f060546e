#pragma once
// The simulated picoammeter's Unix socket: each client that connects gets one
// reading ("1.234567e-07\n", in amperes) and the end of the stream. The
// socket goes with the server.
//
// Locking: none of its own. SimKit's mutex guards the listening socket and
// its path (set from a test's thread, polled by the kit's thread);
// answerClients() runs on the kit's thread without that mutex, and the
// reading it is given takes it.

#include <functional>
#include <string>

namespace sim {

class AmmeterServer {
public:
    AmmeterServer() = default;
    ~AmmeterServer() { close(); }
    AmmeterServer(const AmmeterServer &) = delete;
    AmmeterServer &operator=(const AmmeterServer &) = delete;

    // A listening socket at socketPath (one left there before is replaced),
    // or -1 with *problem.
    static int listenAt(const std::string &socketPath, std::string *problem);
    // Serves on `listening` (from listenAt) in place of any socket before.
    void serve(int listening, const std::string &socketPath);
    int socket() const { return m_listening; } // -1: none
    // Answers every client waiting on `listening` with one reading.
    static void answerClients(int listening, const std::function<double()> &readingAmperes);

private:
    void close();

    int m_listening = -1;
    std::string m_path;
};

} // namespace sim
