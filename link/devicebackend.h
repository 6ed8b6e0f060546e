#pragma once
// The device backend as evalkit loads it: a shared module (evalkit-device.so,
// installed by the evalkit-tango package) that opens a kit served by a Tango
// device and hands it over as a Kit. evalkit finds the module only beside its
// own executable or in its installed library folder, never through the
// environment, so that installing evalkit alone pulls in no Tango library.
//
// The module exports two C functions:
//
//   extern "C" int evalkit_device_abi();
//       returns DEVICE_BACKEND_ABI as the module was built; evalkit refuses a
//       module built for another version of this header.
//
//   extern "C" Kit *evalkit_open_device(const char *name, DeviceIdentity *identity,
//                                       char *error, std::size_t errorSize);
//       name: a device name found through TANGO_HOST ("lab/evalkit/1"), or a
//       full one ("tango://127.0.0.1:45450/lab/evalkit/1#dbase=no"), UTF-8.
//       On success: a new Kit (evalkit deletes it, and keeps the module
//       loaded while it lives), its linkName() the device's name, and
//       identity filled in. On failure: nullptr, and error holds one line
//       (UTF-8, NUL-terminated, cut to errorSize) saying what went wrong and,
//       where it helps, what to do, without the program's name.

#include "kit.h"

#include <QString>
#include <cstddef>
#include <optional>

// What the device knows of the kit behind it, as a connection over a port
// finds it: both boards' firmware and the kit's serial number.
struct DeviceIdentity {
    QString powerVersion;              // the power board's firmware
    std::optional<QString> tecVersion; // empty: the TEC controller did not identify itself
    QString kitSerial;                 // the kit's USB serial number; empty when the device does not know it
};

inline constexpr int DEVICE_BACKEND_ABI = 1;

inline constexpr const char *DEVICE_BACKEND_FILE = "evalkit-device.so";
inline constexpr const char *DEVICE_ABI_SYMBOL = "evalkit_device_abi";
inline constexpr const char *OPEN_DEVICE_SYMBOL = "evalkit_open_device";

using DeviceAbiFunction = int (*)();
using OpenDeviceFunction = Kit *(*)(const char *name, DeviceIdentity *identity, char *error, std::size_t errorSize);
