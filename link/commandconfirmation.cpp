#include "commandconfirmation.h"

RampStepResult confirmTaken(KitSession &session, const KitCommand &command, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    RampStepResult result;
    for (;;) {
        auto status = session.quickStatus();
        if (!status.ok() || !status.kit) {
            result.outcome = RampStepResult::Outcome::LinkFailed;
            result.failure = std::move(status);
            return result;
        }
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
    if (!session.sendCommand(command.bytes()))
        return {};
    return confirmTaken(session, command, bound);
}
