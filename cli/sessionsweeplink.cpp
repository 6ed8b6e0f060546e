#include "sessionsweeplink.h"

sweep::StatusResult SessionSweepLink::readStatus()
{
    // As in a log, a row's time is when its exchange began.
    const auto time = std::chrono::system_clock::now();
    auto result = m_link.readStatus();
    if (result.outcome == sweep::LinkOutcome::Ok)
        m_lastStatusTime = time;
    return result;
}

sweep::LinkOutcome SessionSweepLink::setBias(double volts)
{
    if (m_abort.load())
        return sweep::LinkOutcome::Lost;
    // A send cut short after its write (a second Ctrl-C during the pause or
    // the drain that follow) has still reached the kit.
    m_lastSetPoint = volts;
    return m_link.setBias(volts);
}
