#pragma once
// Finding the kit: candidate ports by the USB serial number of the bridge,
// then identification of both boards over the port.

#include "lineport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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

struct Identification {
    bool connected = false;
    std::optional<QString> powerVersion; // set once the power board identified itself
    std::optional<QString> tecVersion;   // set once the TEC controller did too
};

// Opens the candidate on ser and runs "PV?" then "1:v?". The port is left
// open whatever the outcome; the caller decides what to do with it.
Identification identifyCandidate(LinePort &ser, const QString &portName);
