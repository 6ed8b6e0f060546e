#pragma once
// The EvalKit class's device properties: their names and descriptions, their
// defaults (the kit service's own, from KitServiceConfig{}, so the wizard and
// a device without the property agree), and the reading of the database's
// values into the service's configuration.

#include "service/kitservice.h"

#include <tango.h>

#include <QString>
#include <string>
#include <vector>

namespace EvalKit_ns {

struct DeviceProperty {
    const char *name;
    std::string description;
    std::string defaultValue; // as the database holds it; empty: none
};

// Every device property of the class, in the order the wizard shows them.
const std::vector<DeviceProperty> &deviceProperties();

// The configuration the properties in `values` give, on top of `config`; a
// property absent or empty keeps config's value. `problem` says which one
// cannot be read, as a sentence; empty when every one can.
KitServiceConfig configFromProperties(Tango::DbData values, KitServiceConfig config, QString &problem);

} // namespace EvalKit_ns
