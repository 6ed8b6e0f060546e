#pragma once
// Sends one command and reads the quick status back until the kit reports
// what was asked or a bound passes, on the calling thread. What became of it
// is said as for a ramp's step (RampStepResult: Confirmed, NotTaken,
// LinkFailed, Aborted or Refused, by the read-back rule written there),
// whatever the command.

#include "biasramp.h"
#include "kit.h"
#include "kitcommand.h"

#include <chrono>
#include <optional>

inline constexpr std::chrono::milliseconds CONFIRM_RETRY_PAUSE{100};

// The kit's pause (cut short by the program's stop request) spaces the
// status reads; a stop shows as a failed exchange. The bound grows by the
// time the kit says the command needs (Kit::extraConfirmTime, asked with the
// first status read back). A command the far end refuses is Refused at once,
// with its reason, and not read back.
RampStepResult sendAndConfirm(Kit &kit, const KitCommand &command, std::chrono::milliseconds bound);

// Reads the status until it reports what command asks, without sending.
RampStepResult confirmTaken(Kit &kit, const KitCommand &command, std::chrono::milliseconds bound);
