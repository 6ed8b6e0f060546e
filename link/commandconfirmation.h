#pragma once
// Sends one command and reads the quick status back until the kit reports
// what was asked or a bound passes, on the calling thread.

#include "kitcommand.h"
#include "kitsession.h"

#include <chrono>
#include <optional>

struct Confirmation {
    enum class Outcome {
        Confirmed,  // the kit reports what was asked
        NotTaken,   // the bound passed and the kit still reports something else
        LinkFailed, // the command or a status exchange failed
    };
    Outcome outcome = Outcome::LinkFailed;
    std::optional<KitStatus> last; // the last status read, if any
    KitSession::Status failure;    // the failed exchange, for LinkFailed
};

inline constexpr std::chrono::milliseconds CONFIRM_RETRY_PAUSE{100};

// The session's pause (cut short by the program's stop request) spaces the
// status reads; a stop shows as a failed exchange.
Confirmation sendAndConfirm(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound);

// Reads the status until it reports what command asks, without sending.
Confirmation confirmTaken(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound);
