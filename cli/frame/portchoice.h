#pragma once
// Finding and identifying the kit for one command: the named port, or the
// candidates by the Autoconnect rule (optionally narrowed to one USB serial
// number), tried in turn by the shared connection attempt.

#include "link/discovery.h"
#include "run/kitinfo.h"
#include "link/kitsession.h"

#include <QString>
#include <variant>

struct PortChoice {
    QString port;   // --port: opened directly; empty: discovery
    QString serial; // --serial: only the candidate with this USB serial number
    // With --port, whether to learn the port's USB serial number from the port
    // list; listing the ports costs tens of milliseconds, worth it for a log's
    // header, not for one status.
    bool lookUpSerial = false;
};

// The connected kit (the session's port open on it), or one line saying what
// went wrong and what to do, without the program's name.
std::variant<KitInfo, QString> connectKit(KitSession &session, const PortChoice &choice,
                                          const PortEnumerator &enumerate);

// The message when no port qualifies: the candidate rule and the ports seen.
QString noKitFoundText(const QList<PortEntry> &ports, const QString &serial);
