/*
 * Connects a session to a kit and gathers what is known about it. A named port is opened and
 * identified directly; otherwise the listed ports are narrowed by serial number, filtered by the
 * candidate rule and tried in turn. Either way the result is the kit's details or one line of
 * advice, and the advice depends on how far the connection got.
 */
#include "portchoice.h"

#include "link/connectionattempt.h"
#include "link/openfailure.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// Keeps the versions reported while candidates are tried, because the result of tryCandidates
// supplies only the port's name.
class VersionsSeen : public AttemptView {
public:
    void showPowerVersion(const QString &version) override { power = version; }
    void showTecVersion(const QString &version) override { tec = version; }
    QString power;
    std::optional<QString> tec;
};

// Resolves symbolic links, so a link under /dev/serial/by-id equals the device it points to. For a
// path that doesn't exist Qt returns an empty string; falling back to the path keeps two missing
// ports from comparing equal.
QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// An empty result means that the port is not in the list or has no serial number; neither stops
// the connection.
QString serialOf(const QList<PortEntry> &ports, const QString &path)
{
    for (const auto &entry : ports)
        if (canonical(entry.name) == canonical(path))
            return entry.serialNumber;
    return {};
}

// Expects a failed identification. The order matters: the last text claims that the power board
// answered, which holds only once the first two cases are ruled out.
QString identifyFailure(const QString &path, const Identification &id)
{
    if (id.neverQuiet)
        return QStringLiteral("the device on %1 keeps sending without being asked, which the kit never does; check "
                              "with evalkit ports that this is the kit's port, then unplug and replug the kit")
            .arg(path);
    if (!id.powerVersion)
        return QStringLiteral("no kit answered on %1: the power board did not identify itself (NIVOR-PWR); "
                              "check that this is the kit's port (evalkit ports lists them); another program "
                              "(a terminal program, a panel) may hold the port: close it").arg(path);
    return QStringLiteral("the kit on %1 identified its power board but its TEC controller's answer failed; "
                          "unplug and replug the kit, then try again").arg(path);
}

std::variant<KitInfo, QString> connectNamed(KitSession &session, const QString &path, bool lookUpSerial,
                                           const PortEnumerator &enumerate)
{
    if (!session.open(path)) {
        const LinePort &port = session.port();
        // The reason is drawn from the port's error before the session is closed.
        const QString reason = describeOpenFailure(observeOpenFailure(path, port.openError(), port.openErrorText()));
        session.close();
        return reason;
    }
    const Identification id = session.identify();
    if (!id.connected) {
        session.close();
        return identifyFailure(path, id);
    }
    // Reading powerVersion relies on a connected identification having one. The ports are listed
    // only when the serial number is wanted, as that takes time.
    return KitInfo{path, lookUpSerial ? serialOf(enumerate(), path) : QString(), *id.powerVersion, id.tecVersion};
}

QString describePort(const PortEntry &entry)
{
    return entry.name + " (" + (entry.serialNumber.isEmpty() ? QStringLiteral("no serial number")
                                                             : "serial " + entry.serialNumber) + ")";
}

} // namespace

QString noKitFoundText(const QList<PortEntry> &ports, const QString &serial)
{
    QStringList seen;
    for (const auto &entry : ports)
        seen.append(describePort(entry));
    const QString portsSeen = seen.isEmpty() ? QStringLiteral("none") : seen.join(QStringLiteral(", "));
    if (!serial.isEmpty())
        return QStringLiteral("no kit with USB serial number %1 found; ports seen: %2. "
                              "Check the number with evalkit ports, or leave out --serial").arg(serial, portsSeen);
    return QStringLiteral("no kit found: the kit's port has a USB serial number beginning with \"NI\"; "
                          "ports seen: %1. Plug the kit in, or name its port with --port PATH").arg(portsSeen);
}

std::variant<KitInfo, QString> connectKit(KitSession &session, const PortChoice &choice,
                                          const PortEnumerator &enumerate)
{
    if (!choice.port.isEmpty())
        return connectNamed(session, choice.port, choice.lookUpSerial, enumerate);

    const QList<PortEntry> ports = enumerate();
    QList<PortEntry> wanted;
    // Without --serial every port stays. The comparison ignores case, so "nisim0001" finds
    // "NISIM0001".
    for (const auto &entry : ports)
        if (choice.serial.isEmpty() || entry.serialNumber.compare(choice.serial, Qt::CaseInsensitive) == 0)
            wanted.append(entry);
    // The candidate rule still applies to a port picked by serial number. The failure text gets
    // the full list, not the narrowed one, so the user sees which ports were there.
    const QStringList candidates = candidatePorts(wanted);
    if (candidates.isEmpty())
        return noKitFoundText(ports, choice.serial);

    VersionsSeen versions;
    const auto connected = tryCandidates(session, candidates, versions);
    // The serial number comes from the list already fetched, so the ports are not listed a second
    // time.
    if (connected)
        return KitInfo{*connected, serialOf(ports, *connected), versions.power, versions.tec};

    // A candidate that could not be opened has had its own line already.
    return QStringLiteral("no kit answered on the candidate ports %1; check that the kit is plugged in; "
                          "another program (a terminal program, a panel) may hold the port: close it")
        .arg(candidates.join(QStringLiteral(", ")));
}
