/*
 * Turns a failed open of a serial port into one line of text, with a hint for the two errors the
 * user can act on. The probe opens the port itself and passes its error to the formatter.
 */
#include "portopenfailure.h"

QString placeholderPortOpenFailure(const QString &path, QSerialPort::SerialPortError error,
                                   const QString &errorString)
{
    QString advice;
    switch (error) {
    case QSerialPort::PermissionError:
        advice = QStringLiteral("; the port may be held by another program, or your user lacks the group that "
                                "owns it (often dialout)");
        break;
    case QSerialPort::DeviceNotFoundError:
        advice = QStringLiteral("; check the path and that the kit is plugged in");
        break;
    default:
        break;
    }
    // All three texts go in with one arg call, so a "%1" inside the path or error text is left
    // alone.
    return QStringLiteral("cannot open %1: %2%3").arg(path, errorString, advice);
}

QString placeholderProbePortOpen(const QString &path)
{
    QSerialPort port(path);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return {};
    }
    return placeholderPortOpenFailure(path, port.error(), port.errorString());
}
