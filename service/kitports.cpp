/*
 * Settles on one port from an enumerated list, or on a sentence saying why not, and looks up the
 * serial number behind a path. What counts as a kit is left to candidatePorts.
 */
#include "kitports.h"

#include <QFileInfo>
#include <QStringList>

namespace {

QString canonical(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist; the path itself is compared then.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

std::variant<PortPick, QString> pickKitPort(const QList<PortEntry> &ports, const QString &wantedSerial)
{
    if (!wantedSerial.isEmpty()) {
        // A wanted number is compared with every port, not only kit candidates, and the first
        // match wins.
        for (const auto &entry : ports)
            if (entry.serialNumber.compare(wantedSerial, Qt::CaseInsensitive) == 0)
                return PortPick{entry.name, entry.serialNumber};
        return QStringLiteral("No kit with the USB serial number %1 is plugged in.").arg(wantedSerial);
    }
    QList<PortPick> kits;
    // Asking with a list of one turns candidatePorts into a yes or no for this entry.
    for (const auto &entry : ports)
        if (!candidatePorts({entry}).isEmpty())
            kits.append({entry.name, entry.serialNumber});
    if (kits.isEmpty())
        return QStringLiteral("No kit is plugged in (no port whose USB serial number begins with NI).");
    if (kits.size() > 1) {
        QStringList serials;
        for (const auto &kit : kits)
            serials.append(kit.serialNumber);
        return QStringLiteral("%1 kits are plugged in (%2); choose one by its USB serial number.")
            .arg(kits.size())
            .arg(serials.join(QStringLiteral(", ")));
    }
    return kits.first();
}

QString serialNumberAt(const QList<PortEntry> &ports, const QString &path)
{
    const QString wanted = canonical(path);
    for (const auto &entry : ports)
        if (canonical(entry.name) == wanted)
            return entry.serialNumber;
    return {};
}
