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
        return {StatusResult::Outcome::Read, readingFrom(*result.kit)};
    switch (result.failedAt) {
    case KitSession::Step::StatusLine:
    case KitSession::Step::TecLine:
    case KitSession::Step::TecValues:
        // A line that came but could not be used, unless the read itself failed.
        return {result.portFailed ? StatusResult::Outcome::Lost : StatusResult::Outcome::BadReply, std::nullopt};
    default:
        return {StatusResult::Outcome::Lost, std::nullopt};
    }
}

RampStepResult KitSweepLink::setBias(double volts)
{
    RampStepResult result = sendAndConfirm(m_session, KitCommand::setVBias(volts), m_confirmBound);
    if (result.outcome == RampStepResult::Outcome::LinkFailed && !m_session.portFailed()) {
        // The port works, but the status that would confirm the set point
        // could not be used: not taken, as far as the sweep can tell.
        result.outcome = RampStepResult::Outcome::NotTaken;
        result.last.reset();
    }
    return result;
}

void SteadySweepClock::sleepFor(BiasRamp::Clock::duration duration)
{
    if (duration > BiasRamp::Clock::duration::zero())
        std::this_thread::sleep_for(duration);
}

} // namespace sweep
