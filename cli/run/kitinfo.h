#pragma once
#include <QString>
#include <optional>

// The kit a command is talking to, as the connection found it.
struct KitInfo {
    QString portName;
    QString usbSerial; // empty when the port list does not know the port
    QString powerVersion;
    std::optional<QString> tecVersion; // empty: the TEC controller did not identify itself
};
