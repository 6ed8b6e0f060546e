#pragma once
#include "kitinfo.h"

#include "link/discovery.h"

#include <atomic>

class KitSession;

// What a command knows besides its own options.
struct RunContext {
    KitSession *session = nullptr;        // open, for a command that needs a kit
    const PortEnumerator *ports = nullptr; // for a command that needs the port list
    KitInfo kit;
    bool quiet = false;                    // no progress, no notes on stderr (errors still)
    const std::atomic_bool *stop = nullptr; // set by Ctrl-C, SIGTERM or SIGHUP
};
