#pragma once
// The life of the link as one phase, owned by the GUI thread.

#include <QMetaType>

enum class LinkPhase {
    Unconnected, // at start, after a failed attempt, after a lost connection
    Attempting,  // a worker tries the candidate ports
    Connected,   // the worker polls the kit and sends the operator's commands
    Lost,        // the worker has ended after a failure; the operator is told
    Ending,      // the program ends: no box, no button change, no way back
};

Q_DECLARE_METATYPE(LinkPhase)

// The moves the link may make; every other one is refused.
bool legalTransition(LinkPhase from, LinkPhase to);

const char *phaseName(LinkPhase phase);
