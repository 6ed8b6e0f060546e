/*
 * Decides which phase changes the link may make and names the phases; staying in the same phase
 * counts as an illegal move.
 */
#include "linkphase.h"

bool legalTransition(LinkPhase from, LinkPhase to)
{
    using P = LinkPhase;
    // Every phase but Ending itself may end, so a repeated exit is refused.
    if (to == P::Ending)
        return from != P::Ending;
    switch (from) {
    case P::Unconnected: return to == P::Attempting;
    case P::Attempting: return to == P::Connected || to == P::Unconnected;
    case P::Connected: return to == P::Lost;
    case P::Lost: return to == P::Unconnected;
    case P::Ending: return false;
    }
    return false;
}

const char *phaseName(LinkPhase phase)
{
    switch (phase) {
    case LinkPhase::Unconnected: return "Unconnected";
    case LinkPhase::Attempting: return "Attempting";
    case LinkPhase::Connected: return "Connected";
    case LinkPhase::Lost: return "Lost";
    case LinkPhase::Ending: return "Ending";
    }
    return "?";
}
