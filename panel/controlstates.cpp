#include "controlstates.h"

std::optional<ControlStates> controlStatesFor(LinkPhase phase)
{
    switch (phase) {
    case LinkPhase::Unconnected: return ControlStates{true, true, false};
    case LinkPhase::Attempting: return ControlStates{false, true, false};
    case LinkPhase::Connected: return ControlStates{false, true, true};
    // Until the operator dismisses the lost-connection box the buttons stay
    // as they were; the box is modal.
    case LinkPhase::Lost: return ControlStates{false, true, true};
    case LinkPhase::Ending: return std::nullopt;
    }
    return std::nullopt;
}
