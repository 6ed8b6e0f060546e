#pragma once
// The kit's side of its serial protocol: one command line in (without its
// line feed), the bytes the kit sends back out. The two boards share the
// line: "1:" addresses the TEC controller, anything else the power board.
// This parser is the simulator's own and shares nothing with the panel's,
// so a fault on one side is not mirrored on the other.
//
// Locking: none of its own. SimKit calls it with its mutex held, the mutex
// that guards the physics and the faults it reads and changes.

#include "faultscenario.h"
#include "kitphysics.h"

#include <optional>
#include <string>

namespace sim {

class KitProtocol {
public:
    KitProtocol(KitPhysics &physics, FaultScenario &faults) : m_physics(physics), m_faults(faults) {}

    // The reply to `line` at `now`, with the physics brought up to then:
    // nothing from a silent board, "ERR\n" for a refused or unknown command.
    std::string answer(const std::string &line, Clock::time_point now);

private:
    // The reply to one of the kit's three queries; nothing for any other line.
    std::optional<std::string> answerQuery(const std::string &line, Clock::time_point now) const;
    std::string answerSetting(const std::string &word, const std::string &arg);
    std::string statusLine() const;
    std::string tecLine(Clock::time_point now) const;

    KitPhysics &m_physics;
    FaultScenario &m_faults;
};

} // namespace sim
