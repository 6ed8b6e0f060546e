#include "discovery.h"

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
