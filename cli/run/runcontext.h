#pragma once
#include "kitinfo.h"

#include <atomic>

// What a command that talks to the kit knows besides its own options.
struct RunContext {
    KitInfo kit;
    bool quiet = false;    // no progress, no notes on stderr (errors still)
    const std::atomic_bool *stop = nullptr; // set by Ctrl-C, SIGTERM or SIGHUP
};
