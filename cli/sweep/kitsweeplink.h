#pragma once
// The sweep's view of a real (or simulated) kit through a KitSession, and the
// steady clock.

#include "link/kitlimits.h"
#include "sweeplink.h"

#include <chrono>

namespace sweep {

// The session must be open. Its port must not watch the sweep's stop flag:
// the bias is restored after a stop, over the same port.
class KitSweepLink : public SweepLink {
public:
    // confirmBound: how long a set point may take to show in the kit's status.
    explicit KitSweepLink(Kit &session, std::chrono::milliseconds confirmBound = KitLimits::CONFIRM_BOUND)
        : m_session(session), m_confirmBound(confirmBound)
    {
    }
    StatusResult readStatus() override;
    RampStepResult setBias(double volts) override;

private:
    Kit &m_session;
    std::chrono::milliseconds m_confirmBound;
};

class SteadySweepClock : public SweepClock {
public:
    BiasRamp::TimePoint now() override { return BiasRamp::Clock::now(); }
    void sleepFor(BiasRamp::Clock::duration duration) override;
};

} // namespace sweep
