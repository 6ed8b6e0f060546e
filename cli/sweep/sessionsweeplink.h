#pragma once
// The kit as evalkit's sweep sees it: the engine's link over the session,
// noting when each status was taken (a row carries its reading's time). Once
// `abort` is set (a second Ctrl-C) no set point goes out any more, and an
// exchange it cut short is the user's abort, not a failing port.

#include "kitsweeplink.h"

#include <atomic>
#include <chrono>
#include <optional>

class SessionSweepLink : public sweep::SweepLink {
public:
    SessionSweepLink(Kit &session, const std::atomic_bool &abort, std::chrono::milliseconds confirmBound)
        : m_link(session, confirmBound), m_abort(abort)
    {
    }

    sweep::StatusResult readStatus() override;
    RampStepResult setBias(double volts) override;

    std::chrono::system_clock::time_point lastStatusTime() const { return m_lastStatusTime; }

private:
    sweep::KitSweepLink m_link;
    const std::atomic_bool &m_abort;
    std::chrono::system_clock::time_point m_lastStatusTime{};
};
