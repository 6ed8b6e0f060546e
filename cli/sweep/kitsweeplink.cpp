/*
 * Translates what a KitSession reports into the outcomes the sweep acts on, and supplies its
 * clock. Reads and set points share the one session, so its port state decides whether a failure
 * counts as a lost link.
 */
#include "kitsweeplink.h"

#include "commandconfirmation.h"
#include "kitcommand.h"

#include <chrono>
#include <thread>

namespace sweep {

StatusResult KitSweepLink::readStatus()
{
    const auto result = m_session.quickStatus();
    if (result.ok())
        return {LinkOutcome::Ok, readingFrom(*result.kit)};
    switch (result.failedAt) {
    case KitSession::Step::StatusLine:
    case KitSession::Step::TecLine:
    case KitSession::Step::TecValues:
        // A line that came but could not be used, unless the read itself failed.
        return {result.portFailed ? LinkOutcome::Lost : LinkOutcome::BadReply, std::nullopt};
    // A failure at any other step counts as lost, whatever portFailed says.
    default:
        return {LinkOutcome::Lost, std::nullopt};
    }
}

SetResult KitSweepLink::setBias(double volts)
{
    const KitCommand command = KitCommand::setVBias(volts);
    const Confirmation confirmation = sendAndConfirm(m_session, command, m_confirmBound);
    switch (confirmation.outcome) {
    case Confirmation::Outcome::Confirmed:
        return {LinkOutcome::Ok, {}};
    case Confirmation::Outcome::NotTaken:
        return {LinkOutcome::NotTaken, QStringLiteral("it still reports ") + command.reported(*confirmation.last),
                true, confirmation.last->vbiasSet};
    case Confirmation::Outcome::LinkFailed:
        break;
    }
    // LinkFailed alone does not settle it: after Lost the sweep gives up restoring the bias, while
    // after NotTaken it still ramps back.
    if (m_session.portFailed())
        return {LinkOutcome::Lost, {}};
    // The port works, but the status that would confirm the set point could
    // not be used.
    return {LinkOutcome::NotTaken, QStringLiteral("its status reply could not be used")};
}

double SteadySweepClock::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadySweepClock::sleepFor(double seconds)
{
    // The settle loop's wait can be negative: polled at 10.0 s, interval 0.5, now 10.7 gives -0.2,
    // so return at once.
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace sweep
