#pragma once
// The sweep's view of a real (or simulated) kit through a KitSession, and the
// steady clock.

#include "sweeplink.h"

namespace sweep {

// The session must be open. Its port must not watch the sweep's stop flag:
// the bias is restored after a stop, over the same port.
class KitSweepLink : public SweepLink {
public:
    explicit KitSweepLink(KitSession &session) : m_session(session) {}
    StatusResult readStatus() override;
    LinkOutcome setBias(double volts) override;

private:
    KitSession &m_session;
};

class SteadySweepClock : public SweepClock {
public:
    double now() override;
    void sleepFor(double seconds) override;
};

} // namespace sweep
