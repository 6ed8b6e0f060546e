#pragma once
// Sends one command and reads the quick status back until the kit reports
// what was asked or a bound passes, on the calling thread. What became of it
// is said as for a ramp's step (RampStepResult: Confirmed, NotTaken,
// LinkFailed or Aborted, by the read-back rule written there), whatever the
// command.

#include "biasramp.h"
#include "kitcommand.h"
#include "kitsession.h"

#include <chrono>
#include <optional>

inline constexpr std::chrono::milliseconds CONFIRM_RETRY_PAUSE{100};

// The session's pause (cut short by the program's stop request) spaces the
// status reads; a stop shows as a failed exchange.
RampStepResult sendAndConfirm(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound);

// Reads the status until it reports what command asks, without sending.
RampStepResult confirmTaken(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound);
