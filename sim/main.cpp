// evalkit-sim: serves the simulated kit on a pseudo-terminal until stopped,
// for trying the protocol by hand with a terminal program.
#include "simkit.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::SimKit kit;
    std::printf("%s\n", kit.slavePath().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
