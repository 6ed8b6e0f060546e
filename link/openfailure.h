#pragma once
// Why a port could not be opened, in one line a user can act on. The facts
// are gathered from the system at the moment of the failure and the line is
// built from them alone, so the wording is checked without the situations.

#include <QSerialPort>
#include <QString>
#include <optional>

// The lock file that QSerialPort takes for a port: "LCK.." and the port's
// path below /dev with every "/" as "_" (/dev/ttyUSB0: LCK..ttyUSB0), in the
// first of Qt's lock folders that this user may read and write. Empty when
// there is none.
QString portLockFilePath(const QString &portPath);

struct PortLockFacts {
    QString path;
    std::optional<qint64> pid; // as the file records it; empty when unreadable
    bool holderRunning = false;
    std::optional<uint> ownerUid;
    QString ownerName;
};

struct OpenFailureFacts {
    QString port;
    QString errorText; // the serial facility's own words, the last resort
    bool lockFolderFound = true;
    std::optional<PortLockFacts> lock; // a lock file present after the failure
    bool deviceExists = true;
    bool deviceAccessible = true; // this user may read and write it
    QString deviceGroup;
    bool groupMayReadWrite = false;
    uint userId = 0;
    qint64 ownPid = 0;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
};

OpenFailureFacts observeOpenFailure(const QString &port, QSerialPort::SerialPortError error,
                                    const QString &errorText);
QString describeOpenFailure(const OpenFailureFacts &facts);

// Writes the line for this failure to standard error.
void reportOpenFailure(const QString &port, QSerialPort::SerialPortError error, const QString &errorText);
