#pragma once
#include <QString>
#include <optional>

// The kit a command is talking to, as the connection found it.
struct KitInfo {
    QString linkName;  // the port's name, or the device's with --device
    QString usbSerial; // empty when the port list (or the device) does not know it
    QString powerVersion;
    std::optional<QString> tecVersion; // empty: the TEC controller did not identify itself
    bool viaDevice = false;            // reached through a Tango device, not a port
};

// "the port /dev/ttyUSB0", "the device lab/evalkit/1": where a message says
// the link failed.
inline QString linkWords(const KitInfo &kit)
{
    return (kit.viaDevice ? QStringLiteral("the device ") : QStringLiteral("the port ")) + kit.linkName;
}

// What to check once the link failed, for the end of a message.
inline QString linkAdvice(const KitInfo &kit)
{
    return kit.viaDevice ? QStringLiteral("check that the device server runs and its kit is connected")
                         : QStringLiteral("check the kit's USB cable");
}
