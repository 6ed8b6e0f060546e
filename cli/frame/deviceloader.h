#pragma once
// The kit behind a Tango device, opened through the device backend module
// (link/devicebackend.h). evalkit itself links no Tango library: the module
// comes with the evalkit-tango package and is loaded only for --device,
// from fixed places beside the program (never through the environment or
// the current folder).

#include "link/kit.h"
#include "run/kitinfo.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <variant>

struct OpenedDevice {
    std::unique_ptr<Kit> kit; // the module stays loaded while the program runs
    KitInfo info;
};

// Where the module is looked for, in order: beside the executable (the build
// tree), then the installed library folder relative to it.
QStringList deviceBackendPlaces();

// The device named (a name found through TANGO_HOST, or a full
// tango://host:port/a/b/c#dbase=no), or one line saying what went wrong and
// what to do, without the program's name.
std::variant<OpenedDevice, QString> openDevice(const QString &name);

// Said when no place holds the module.
QString missingBackendText();
