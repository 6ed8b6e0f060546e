#pragma once
// PLACEHOLDER: stands in for the shared description of why a serial port
// would not open (permission with the device's group, a holder's PID, a stale
// lock). Until that exists, it tells the path and Qt's error text.

#include <QSerialPort>
#include <QString>

// One line that says what went wrong and what to do, without "evalkit: ".
QString placeholderPortOpenFailure(const QString &path, QSerialPort::SerialPortError error,
                                   const QString &errorString);

// Tries to open path once, on the failure path only, to learn why a port
// would not serve; empty when it opens.
QString placeholderProbePortOpen(const QString &path);
