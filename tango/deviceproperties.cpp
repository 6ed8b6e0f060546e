/*
 * Turns the kit service's default configuration into the property table the wizard shows, and
 * reads the database's property values into such a configuration. The table takes its defaults
 * from KitServiceConfig's own fields, so a default is changed there and the table follows. A
 * number or flag that cannot be read leaves its field as it came in and is named in problem, while
 * the remaining properties are still taken; the caller has to look at problem before using the
 * result.
 */
#include "deviceproperties.h"

namespace EvalKit_ns {

namespace {

// QString::number keeps at most six significant digits and drops trailing zeros, so 0.5 becomes
// "0.5" where std::to_string would give "0.500000".
std::string text(double value) { return QString::number(value).toStdString(); }

std::vector<DeviceProperty> made()
{
    const KitServiceConfig defaults{};
    return {
        {"SerialNumber",
         "USB serial number of the kit's bridge (it begins with NI). Empty: the only kit found. Give this or Port.",
         defaults.serialNumber.toStdString()},
        {"Port", "Serial port path of the kit instead of its serial number, e.g. /dev/ttyUSB0.",
         defaults.port.toStdString()},
        {"PollPeriod",
         "Milliseconds between two status readings of the kit ("
             + std::to_string(KitServiceLimits::MIN_POLL_PERIOD.count()) + " to "
             + std::to_string(KitServiceLimits::MAX_POLL_PERIOD.count()) + ").",
         std::to_string(defaults.pollPeriod.count())},
        {"RampRate",
         "Rate in V/s at which the bias set point moves at start-up, until a client writes the RampRate attribute.",
         text(defaults.rampRate)},
        {"BiasRequiresTempOK",
         "true: the bias supply is switched on, and the bias set point rises, only while TempOK is true.",
         defaults.biasRequiresTempOk ? "true" : "false"},
        {"TempLossOffDelay",
         "Seconds TempOK may stay false with the bias supply on before the device carries out Off (0: never), "
         "until a client writes the TempLossOffDelay attribute.",
         text(defaults.tempLossOffDelay)},
    };
}

} // namespace

const std::vector<DeviceProperty> &deviceProperties()
{
    // Built on the first call and kept until the process ends, so callers may hold on to the
    // reference.
    static const std::vector<DeviceProperty> properties = made();
    return properties;
}

// values is a copy of the caller's, and the pointers property hands out point into it: they end
// with this call.
KitServiceConfig configFromProperties(Tango::DbData values, KitServiceConfig config, QString &problem)
{
    // A property not set reads as absent: the service's default holds.
    auto property = [&values](const char *name) -> Tango::DbDatum * {
        for (Tango::DbDatum &datum : values)
            if (datum.name == name && !datum.is_empty())
                return &datum;
        return nullptr;
    };
    // A second failure overwrites the first one's sentence, and nothing here empties problem, so
    // it has to come in empty.
    auto bad = [&problem](const char *name, const char *kind) {
        problem = QStringLiteral("%1 is not %2.").arg(QLatin1String(name), QLatin1String(kind));
    };

    std::string text;
    if (auto *p = property("SerialNumber"); p && (*p >> text))
        config.serialNumber = QString::fromStdString(text).trimmed();
    if (auto *p = property("Port"); p && (*p >> text))
        config.port = QString::fromStdString(text).trimmed();
    // Only the type is tested: "200" gives 200 ms, while a text such as "fast" sets problem and
    // keeps config's period.
    if (auto *p = property("PollPeriod")) {
        Tango::DevLong ms = 0;
        if (*p >> ms)
            config.pollPeriod = std::chrono::milliseconds(ms);
        else
            bad("PollPeriod", "a whole number of milliseconds");
    }
    if (auto *p = property("RampRate")) {
        Tango::DevDouble rate = 0;
        if (*p >> rate)
            config.rampRate = rate;
        else
            bad("RampRate", "a number of volts per second");
    }
    if (auto *p = property("TempLossOffDelay")) {
        Tango::DevDouble delay = 0;
        if (*p >> delay)
            config.tempLossOffDelay = delay;
        else
            bad("TempLossOffDelay", "a number of seconds");
    }
    if (auto *p = property("BiasRequiresTempOK")) {
        Tango::DevBoolean required = false;
        if (*p >> required)
            config.biasRequiresTempOk = required;
        else
            bad("BiasRequiresTempOK", "true or false");
    }
    return config;
}

} // namespace EvalKit_ns
