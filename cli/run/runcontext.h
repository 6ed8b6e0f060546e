#pragma once
#include "kitinfo.h"

#include "link/discovery.h"

#include <atomic>

class Kit;

// What a command knows besides its own options.
struct RunContext {
    Kit *kitLink = nullptr;            // connected, for a command that needs a kit: the port or the device
    const PortEnumerator *ports = nullptr; // for a command that needs the port list
    KitInfo kit;
    bool quiet = false;                    // no progress, no notes on stderr (errors still)
    const std::atomic_bool *stop = nullptr; // set by Ctrl-C, SIGTERM or SIGHUP
};
