#pragma once
// The set and switch commands' common part: one operator command to the kit,
// confirmed by reading the status back until the kit reports what was asked.

#include "link/kitcommand.h"
#include "link/kit.h"
#include "options/numberarguments.h"
#include "run/runcontext.h"

#include <chrono>

namespace CLI {
class App;
}

struct ConfirmOptions {
    bool confirm = true;      // --no-confirm: send only, as the panel does
    double timeoutSeconds = KitLimits::CONFIRM_BOUND_SECONDS; // --confirm-timeout
};

// --confirm-timeout S and --no-confirm.
void addConfirmOptions(CLI::App &sub, ConfirmOptions &options);

// Sends command and, unless told not to, confirms it: exit 0 once the kit
// reports it, 5 when it still reports something else after the time-out
// (the message names what), 1 when the port or the status exchange fails.
int sendKitCommand(Kit &session, const RunContext &context, const KitCommand &command,
                   const ConfirmOptions &options);

// The confirmation alone, for a caller that has sent the command itself;
// the message's verb ("sent PVB 0.0") is the caller's. Returns the exit code,
// printing the outcome.
int confirmSent(Kit &session, const RunContext &context, const KitCommand &command,
                std::chrono::milliseconds bound);
