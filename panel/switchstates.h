#pragma once
// The three switches as the status display last showed them, typed: the
// toggles choose their command from these, never from a label's text.

#include "link/kitstatus.h"
#include "link/quickstatus.h"

struct SwitchStates {
    bool bias = false;     // off too before the first status
    bool amps = false;
    bool darkMode = false;
};

// By the kit's Yes/No rules (readStatusFlags).
inline SwitchStates switchStatesOf(const StatusFlags &flags)
{
    return {flags.biasOn, flags.ampsOn, flags.darkMode};
}

inline SwitchStates switchStatesOf(const QuickStatus &status) { return switchStatesOf(readStatusFlags(status)); }
