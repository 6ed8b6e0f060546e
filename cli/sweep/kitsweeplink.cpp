#include "kitsweeplink.h"

#include "link/commandconfirmation.h"
#include "link/kitcommand.h"

#include <chrono>
#include <thread>

namespace sweep {

StatusResult KitSweepLink::readStatus()
{
    const auto result = m_session.quickStatus();
    if (result.ok())
        return {StatusResult::Outcome::Read, readingFrom(*result.kit)};
    switch (result.failedAt) {
    case Kit::Step::StatusLine:
    case Kit::Step::TecLine:
    case Kit::Step::TecValues:
        // A line that came but could not be used, unless the read itself failed.
        return {result.portFailed ? StatusResult::Outcome::Lost : StatusResult::Outcome::BadReply, std::nullopt};
    default:
        return {StatusResult::Outcome::Lost, std::nullopt};
    }
}

RampStepResult KitSweepLink::setBias(double volts)
{
    // A read-back that could not be used while the port works is NotTaken
    // without a status: the read-back rule on RampStepResult.
    return sendAndConfirm(m_session, KitCommand::setVBias(volts), m_confirmBound);
}

void SteadySweepClock::sleepFor(BiasRamp::Clock::duration duration)
{
    if (duration > BiasRamp::Clock::duration::zero())
        std::this_thread::sleep_for(duration);
}

} // namespace sweep
