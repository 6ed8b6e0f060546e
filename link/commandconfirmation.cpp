#include "commandconfirmation.h"

namespace {

// A status exchange that failed during a read-back, by the rule on
// RampStepResult: the stop request's, the port's, or a reply that could not
// be used (the step not taken).
RampStepResult failedReadBack(KitSession &session, KitSession::Status status)
{
    RampStepResult result;
    if (session.port().stopRequested())
        result.outcome = RampStepResult::Outcome::Aborted;
    else if (status.portFailed || session.portFailed())
        result.outcome = RampStepResult::Outcome::LinkFailed;
    else
        result.outcome = RampStepResult::Outcome::NotTaken;
    result.failure = std::move(status);
    return result;
}

} // namespace

RampStepResult confirmTaken(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    RampStepResult result;
    for (;;) {
        auto status = session.quickStatus();
        if (!status.ok() || !status.kit)
            return failedReadBack(session, std::move(status));
        result.last = status.kit;
        if (command.takenBy(*status.kit)) {
            result.outcome = RampStepResult::Outcome::Confirmed;
            return result;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            result.outcome = RampStepResult::Outcome::NotTaken;
            return result;
        }
        session.pause(std::min(left, CONFIRM_RETRY_PAUSE));
    }
}

RampStepResult sendAndConfirm(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound)
{
    if (!session.sendCommand(command.bytes())) {
        RampStepResult result;
        result.outcome = session.port().stopRequested() ? RampStepResult::Outcome::Aborted
                                                        : RampStepResult::Outcome::LinkFailed;
        return result;
    }
    return confirmTaken(session, command, bound);
}
