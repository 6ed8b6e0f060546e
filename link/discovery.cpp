/*
 * Turns the system's serial ports into candidate names by serial number, and identifies a kit on
 * one of them over a LinePort. Both boards go through the same query exchange, whose nested
 * optional separates a failed exchange from a board with another identity. identifyCandidate()
 * weighs that difference: the power board must match, the TEC controller need not.
 */
#include "discovery.h"

#include "openfailure.h"
#include "protocol.h"

#include <QSerialPortInfo>

QList<PortEntry> systemPorts()
{
    QList<PortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const auto &info : infos)
        ports.append({info.systemLocation(), info.description(), info.serialNumber()});
    return ports;
}

QStringList candidatePorts(const QList<PortEntry> &ports)
{
    QStringList names;
    for (const auto &port : ports)
        if (port.serialNumber.startsWith(QLatin1String("ni"), Qt::CaseInsensitive))
            names.append(port.name);
    return names;
}

namespace {

// Writes the query and reads the identity line; reads the version line only
// when the identity holds boardId. Empty optional: the exchange failed.
std::optional<std::optional<QString>> exchangeIdentity(LinePort &ser, const char *query, const char *boardId)
{
    if (!ser.write(buildCommand(query)))
        return std::nullopt;
    const auto identityBytes = ser.readLine();
    if (!identityBytes)
        return std::nullopt;
    const auto identity = decodeUtf8(*identityBytes);
    if (!identity)
        return std::nullopt;
    // The outer optional is set and the inner one empty; no version line is awaited from a board
    // that did not match.
    if (!hasIdentity(*identity, boardId))
        return std::optional<QString>();
    const auto versionLine = ser.readLine();
    if (!versionLine)
        return std::nullopt;
    const auto version = versionValue(*versionLine);
    if (!version)
        return std::nullopt;
    return std::optional<QString>(*version);
}

} // namespace

// After a successful open the port stays open on every return, so closing it is left to the
// caller.
Identification identifyCandidate(LinePort &ser, const QString &portName)
{
    Identification result;
    if (!ser.open(portName)) {
        reportOpenFailure(portName, ser.openError(), ser.openErrorText());
        return result;
    }
    const auto power = exchangeIdentity(ser, cmd::PowerVersion, POWER_BOARD_ID);
    if (!power || !*power)
        return result;
    result.powerVersion = **power;
    const auto tec = exchangeIdentity(ser, cmd::TecVersion, TEC_BOARD_ID);
    // Only a failed exchange stops here. Another identity still counts as connected, with
    // tecVersion left empty.
    if (!tec)
        return result;
    result.tecVersion = *tec;
    result.connected = true;
    return result;
}
