#include "sessionsweeplink.h"

sweep::StatusResult SessionSweepLink::readStatus()
{
    // As in a log, a row's time is when its exchange began.
    const auto time = std::chrono::system_clock::now();
    auto result = m_link.readStatus();
    if (result.outcome == sweep::LinkOutcome::Ok)
        m_lastStatusTime = time;
    else if (m_abort.load()) // the exchange was cut short on purpose
        result.outcome = sweep::LinkOutcome::Aborted;
    return result;
}

sweep::SetResult SessionSweepLink::setBias(double volts)
{
    if (m_abort.load())
        return {sweep::LinkOutcome::Aborted, {}, false};
    auto result = m_link.setBias(volts);
    if (result.outcome != sweep::LinkOutcome::Ok && m_abort.load())
        result.outcome = sweep::LinkOutcome::Aborted;
    return result;
}
