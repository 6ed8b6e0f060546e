/*
 * Turns one command into a verdict: sendAndConfirm hands it to the kit, and only a command that
 * went out passes on to confirmTaken, which polls the quick status until the command finds its
 * effect there, the time runs out or an exchange fails. A failed exchange ends the polling at
 * once, and failedReadBack sorts it by cause.
 */
#include "commandconfirmation.h"

namespace {

// A status exchange that failed during a read-back, by the rule on
// RampStepResult: the stop request's, the link's, or a reply that could not
// be used (the step not taken).
RampStepResult failedReadBack(Kit &kit, Kit::Status status)
{
    RampStepResult result;
    // A stop request also shows as a failed exchange, so it is asked about first; otherwise a stop
    // could be reported as a failed link.
    if (kit.stopRequested())
        result.outcome = RampStepResult::Outcome::Aborted;
    else if (status.portFailed || kit.linkFailed())
        result.outcome = RampStepResult::Outcome::LinkFailed;
    else
        result.outcome = RampStepResult::Outcome::NotTaken;
    result.failure = std::move(status);
    return result;
}

} // namespace

RampStepResult confirmTaken(Kit &kit, const KitCommand &command, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + bound;
    bool extended = false;
    RampStepResult result;
    for (;;) {
        auto status = kit.quickStatus();
        if (!status.ok() || !status.kit)
            return failedReadBack(kit, std::move(status));
        result.last = status.kit;
        if (command.takenBy(*status.kit)) {
            result.outcome = RampStepResult::Outcome::Confirmed;
            return result;
        }
        // Added on the first pass only: repeated on each read, it would keep pushing the deadline
        // away.
        if (!extended) {
            deadline += kit.extraConfirmTime(command, *status.kit);
            extended = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            result.outcome = RampStepResult::Outcome::NotTaken;
            return result;
        }
        // Waiting no longer than what is left puts a last read close to the deadline: with 250 ms
        // in all and quick replies, reads fall at about 0, 100, 200 and 250 ms.
        kit.pause(std::min(left, CONFIRM_RETRY_PAUSE));
    }
}

RampStepResult sendAndConfirm(Kit &kit, const KitCommand &command, std::chrono::milliseconds bound)
{
    RampStepResult result;
    switch (kit.send(command)) {
    case Kit::Sent::Sent: return confirmTaken(kit, command, bound);
    case Kit::Sent::Failed:
        result.outcome = kit.stopRequested() ? RampStepResult::Outcome::Aborted : RampStepResult::Outcome::LinkFailed;
        return result;
    case Kit::Sent::Refused:
        result.outcome = RampStepResult::Outcome::Refused;
        result.sent = false;
        result.refusal = kit.refusal();
        return result;
    }
    return result;
}
