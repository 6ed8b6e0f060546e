#include "kitsweeplink.h"

#include "numbers.h"
#include "protocol.h"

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
    default:
        return {LinkOutcome::Lost, std::nullopt};
    }
}

LinkOutcome KitSweepLink::setBias(double volts)
{
    return m_session.sendCommand(buildCommand(cmd::SetVBias, numberText(volts))) ? LinkOutcome::Ok
                                                                                 : LinkOutcome::Lost;
}

double SteadySweepClock::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadySweepClock::sleepFor(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace sweep
