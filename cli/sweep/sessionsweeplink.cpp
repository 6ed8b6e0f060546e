#include "sessionsweeplink.h"

sweep::StatusResult SessionSweepLink::readStatus()
{
    // As in a log, a row's time is when its exchange began.
    const auto time = std::chrono::system_clock::now();
    auto result = m_link.readStatus();
    if (result.outcome == sweep::StatusResult::Outcome::Read)
        m_lastStatusTime = time;
    else if (m_abort.load()) // the exchange was cut short on purpose
        result.outcome = sweep::StatusResult::Outcome::Aborted;
    return result;
}

RampStepResult SessionSweepLink::setBias(double volts)
{
    RampStepResult result;
    if (m_abort.load()) {
        result.outcome = RampStepResult::Outcome::Aborted;
        result.sent = false;
        return result;
    }
    result = m_link.setBias(volts);
    if (result.outcome != RampStepResult::Outcome::Confirmed && m_abort.load())
        result.outcome = RampStepResult::Outcome::Aborted;
    return result;
}
