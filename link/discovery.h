#pragma once
// Finding the kit: candidate ports by the USB serial number of the bridge.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct PortEntry {
    QString name;         // what the port is opened by
    QString description;  // not used for the choice
    QString serialNumber; // the USB bridge's serial number, empty if none
};

using PortEnumerator = std::function<QList<PortEntry>()>;

QList<PortEntry> systemPorts();

// A port is a candidate exactly when its USB serial number begins with "ni"
// in any case; the enumeration order is kept.
QStringList candidatePorts(const QList<PortEntry> &ports);
