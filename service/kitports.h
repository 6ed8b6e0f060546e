#pragma once
// Which port the service opens: the one whose USB serial number is the one
// asked for, or, when none is asked for, the only kit candidate.

#include "link/discovery.h"

#include <QString>
#include <variant>

struct PortPick {
    QString path;
    QString serialNumber;
};

// The port, or why there is none as a sentence.
std::variant<PortPick, QString> pickKitPort(const QList<PortEntry> &ports, const QString &wantedSerial);

// The USB serial number the enumeration lists for the port at path (links
// resolved on both sides); empty when it is not listed.
QString serialNumberAt(const QList<PortEntry> &ports, const QString &path);
