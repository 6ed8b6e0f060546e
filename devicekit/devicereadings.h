#pragma once
// What one read of the device gives, and the quick status it comes to: the
// same texts the kit sends on its port (two decimals for the voltages and
// temperatures, whole milliamperes for the TEC current, Yes/No words), so
// that a status read through the device prints as one read on the port.
// Pure: the Tango calls that fill DeviceReadings are devicekit.cpp's.

#include "link/kit.h"

#include <QString>
#include <optional>

struct DeviceReadings {
    // The device reaches its kit (a state other than FAULT, UNKNOWN or INIT).
    bool kitReached = false;
    QString stateName; // the device's state as Tango names it ("FAULT")

    // A number the device reads INVALID while it reaches the kit is one the
    // kit did not give as a finite number: empty here, "nan" in the texts.
    std::optional<double> vbias, vbiasSet, vampPlus, vampPlusSet, vampMinus, vampMinusSet;
    std::optional<double> temperature, temperatureSet, tecCurrent;
    // The device still ramps its bias set point (quality CHANGING): the set
    // point it reads is on its way, so it confirms no command (KitStatus's
    // vbiasSetMoving), though rows and the table show it.
    bool vbiasSetMoving = false;

    // A flag the device reads INVALID is a kit it does not reach.
    std::optional<bool> ampsOn, biasOn, lowPower, tempOk, darkMode, autoMode;
};

// The quick status the readings come to: failed at Query, with the link
// failed, when the device does not reach its kit or a flag did not read.
Kit::Status statusFromReadings(const DeviceReadings &readings);
