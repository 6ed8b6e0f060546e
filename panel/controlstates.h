#pragma once
// The control-state table: which buttons the operator can use in each phase
// of the link. Menu entries and the two entries are never disabled.

#include "panel/engine/linkphase.h"

#include <optional>

struct ControlStates {
    bool autoConnect = false;
    bool exit = true;
    bool operatorButtons = false; // the five that act on the kit
};

// Empty while the program ends: the controls then keep their states.
std::optional<ControlStates> controlStatesFor(LinkPhase phase);
