#pragma once
// The kit as evalkit's sweep sees it: the engine's link over the session,
// noting when each status was taken (a row carries its reading's time) and
// the last set point that went out. Once `abort` is set (a second Ctrl-C)
// no set point goes out any more: the restore stops where it is.

#include "kitsweeplink.h"

#include <atomic>
#include <chrono>
#include <optional>

class SessionSweepLink : public sweep::SweepLink {
public:
    SessionSweepLink(KitSession &session, const std::atomic_bool &abort) : m_link(session), m_abort(abort) {}

    sweep::StatusResult readStatus() override;
    sweep::LinkOutcome setBias(double volts) override;

    std::chrono::system_clock::time_point lastStatusTime() const { return m_lastStatusTime; }
    std::optional<double> lastSetPoint() const { return m_lastSetPoint; }

private:
    sweep::KitSweepLink m_link;
    const std::atomic_bool &m_abort;
    std::chrono::system_clock::time_point m_lastStatusTime{};
    std::optional<double> m_lastSetPoint;
};
