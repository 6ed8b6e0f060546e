/*
 * Turns constant tables into what Tango needs to serve the class: attributes with their limits and
 * event criteria, commands, device properties and the devices themselves. init() makes the single
 * class object, whose constructor declares the properties; Tango then calls the factories.
 * Attribute and command objects are shared by the devices of the class, so they hold no readings
 * and pass each request to the EvalKit they are given. A new attribute or property also needs its
 * counterpart in EvalKit, which does the reading and writing.
 */
#include "EvalKitClass.h"

#include "kitalarms.h"
#include "kitlimits.h"

#include <QString>
#include <algorithm>
#include <optional>

namespace EvalKit_ns {

namespace {

// A row is used only while its KitAttribute is built; afterwards just attr is kept. A row that
// ends early gets Memorized::No.
struct AttributeEntry {
    KitAttr attr;
    bool writable;
    // An empty unit or format leaves Tango's own default in place, as the flags do.
    const char *unit;
    const char *format;
    const char *description;
    // With a range, Tango itself refuses a write outside it, before write_kit_attribute runs.
    // Without one no limit is set.
    std::optional<Range> range;
    // Kept in the database; written again when the server starts (and after
    // Init) unless Memorized::Kept, which the device reads back itself.
    enum class Memorized { No, WrittenAgain, Kept } memorized = Memorized::No;
};

// publish() looks up every KitAttr below KIT_ATTR_COUNT by name, outside its try block, so a value
// without a row here would throw on the publishing thread. A writable row also needs a case in
// write_kit_attribute; without it the write ends in the read-only refusal.
const AttributeEntry ATTRIBUTES[] = {
    {KitAttr::VBias, false, "V", "%.3f", "Bias voltage, measured by the power board.", {}},
    {KitAttr::VBiasSetpoint, true, "V", "%.3f",
     "Bias set point as the kit reports it. A write ramps it to the new value at RampRate; "
     "quality CHANGING while it ramps.", KitLimits::VBIAS},
    {KitAttr::VAmpPlus, false, "V", "%.3f", "Positive amplifier supply, measured.", {}},
    {KitAttr::VAmpPlusSetpoint, false, "V", "%.3f", "Positive amplifier supply the kit expects.", {}},
    {KitAttr::VAmpMinus, false, "V", "%.3f", "Negative amplifier supply, measured.", {}},
    {KitAttr::VAmpMinusSetpoint, false, "V", "%.3f", "Negative amplifier supply the kit expects.", {}},
    {KitAttr::Temperature, false, "°C", "%.2f", "SiPM temperature, measured by the TEC controller.", {}},
    {KitAttr::TemperatureSetpoint, true, "°C", "%.2f", "Temperature the TEC controller regulates to.",
     KitLimits::TEMPERATURE},
    {KitAttr::TecCurrent, false, "mA", "%.1f", "Current through the thermoelectric cooler.", {}},
    {KitAttr::BiasOn, true, "", "", "Bias supply on. Writing true is the On command.", {}},
    {KitAttr::AmpsOn, true, "", "", "Amplifier supplies on.", {}},
    {KitAttr::DarkMode, true, "", "", "DarkMode: the kit's LEDs off.", {}},
    {KitAttr::TempOK, false, "", "", "The temperature is within the TEC controller's band around its set point.", {}},
    {KitAttr::LowPower, false, "", "", "The power board runs in its low-power mode.", {}},
    {KitAttr::AutoMode, false, "", "", "The power board's 'Auto' mode.", {}},
    {KitAttr::RampRate, true, "V/s", "%.2f", "Rate at which the bias set point moves to a new value.",
     KitLimits::RAMP_RATE, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::PowerFirmware, false, "", "%s", "The power board's firmware, as it reports it.", {}},
    {KitAttr::TecFirmware, false, "", "%s", "The TEC controller's firmware, as it reports it.", {}},
    {KitAttr::KitSerialNumber, false, "", "%s", "USB serial number of the kit's bridge.", {}},
    {KitAttr::Overvoltage, true, "V", "%.3f",
     "Overvoltage: the bias set point minus BreakdownVoltage. A write is the overvoltage temperature "
     "compensation holds, and switches it on.", CompensationLimits::OVERVOLTAGE, AttributeEntry::Memorized::Kept},
    {KitAttr::Compensation, true, "", "",
     "Temperature compensation: the bias set point follows BreakdownVoltage + Overvoltage through the "
     "ramp as the temperature moves. Off leaves the set point where it is; a VBiasSetpoint write, Stop "
     "and Off switch it off. It never switches the bias supply on.", {}},
    {KitAttr::BreakdownVoltage, false, "V", "%.3f",
     "Breakdown voltage at the temperature now: BreakdownVoltageRef + TempCoefficient (T - ReferenceTemperature) "
     "+ TempCoefficient2 (T - ReferenceTemperature)^2.", {}},
    {KitAttr::BreakdownVoltageRef, true, "V", "%.3f", "Breakdown voltage at ReferenceTemperature.",
     CompensationLimits::BREAKDOWN_REF, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::ReferenceTemperature, true, "°C", "%.2f", "Temperature at which BreakdownVoltageRef was measured.",
     CompensationLimits::REFERENCE_TEMP, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::TempCoefficient, true, "mV/K", "%.2f",
     "Rise of the breakdown voltage per kelvin (from two breakdown measurements: dVbd / dT).",
     CompensationLimits::COEFFICIENT, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::TempCoefficient2, true, "mV/K²", "%.3f", "Quadratic term of the breakdown voltage's rise; 0 for most SiPMs.",
     CompensationLimits::COEFFICIENT2, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::MaxBias, true, "V", "%.2f", "Ceiling of the bias set point compensation asks for (at most 50 V).",
     CompensationLimits::MAX_BIAS, AttributeEntry::Memorized::WrittenAgain},
    {KitAttr::TempLossOffDelay, true, "s", "%.0f",
     "The TempOK interlock: when TempOK has been false this long with the bias supply on, the device carries "
     "out Off (ramp to 0 V, bias supply off) and Status says why and when. 0: never. Nothing switches the "
     "bias back on.",
     KitServiceLimits::TEMP_LOSS_OFF_DELAY, AttributeEntry::Memorized::WrittenAgain},
};

// The change of a number worth an event, and worth archiving: Tango compares
// each pushed reading with the last event sent, by these defaults unless a
// client or an archiver has configured its own (in the database, or through
// the attribute's configuration). A number without a row changes by 0.01.
struct EventCriteria {
    KitAttr attr;
    const char *absChange;
    // Usually coarser than absChange: VBias going from 20.00 to 20.03 V passes 0.01 and is sent as
    // a change event, but stays below the 0.05 an archive event needs.
    const char *archiveAbsChange;
};

// The first row for an attribute counts. Only numbers are looked up, so a row for a flag or a text
// would have no effect.
const EventCriteria EVENT_CRITERIA[] = {
    {KitAttr::VBias, "0.01", "0.05"},                 // V
    {KitAttr::VBiasSetpoint, "0.01", "0.01"},         // V
    {KitAttr::VAmpPlus, "0.01", "0.05"},              // V
    {KitAttr::VAmpMinus, "0.01", "0.05"},             // V
    {KitAttr::Temperature, "0.01", "0.1"},            // °C
    {KitAttr::TemperatureSetpoint, "0.01", "0.01"},   // °C
    {KitAttr::TecCurrent, "1", "10"},                 // mA
};
// Serves both criteria of an unlisted number, in that attribute's own unit: 0.01 V/s for RampRate,
// 0.01 s for TempLossOffDelay.
constexpr const char *DEFAULT_ABS_CHANGE = "0.01";
// An archiver gets a value at least this often (ms), changed or not, while readings come.
constexpr const char *ARCHIVE_PERIOD_MS = "60000";

// QString::number keeps six significant digits and writes a decimal point whatever the locale:
// 1234.567 becomes "1234.57".
std::string levelText(double value) { return QString::number(value).toStdString(); }

// Must agree with the slot member read_kit_attribute and publish() choose for the same kind, as
// Tango checks the type of the value against the one declared here.
long tangoType(KitAttr attr)
{
    // There is no default case, so a compiler can warn when a new AttrKind is not handled.
    switch (kindOf(attr)) {
    case AttrKind::Number: return Tango::DEV_DOUBLE;
    case AttrKind::Flag: return Tango::DEV_BOOLEAN;
    case AttrKind::Text: break;
    }
    return Tango::DEV_STRING;
}

class KitAttribute : public Tango::Attr {
public:
    // READ_WRITE makes Tango build a WAttribute for the row. read_kit_attribute casts to that type
    // when a reading has a write value, so such readings must belong to writable rows.
    explicit KitAttribute(const AttributeEntry &entry)
        : Tango::Attr(attrName(entry.attr), tangoType(entry.attr), entry.writable ? Tango::READ_WRITE : Tango::READ),
          m_attr(entry.attr)
    {
        // Only collects the settings; they reach the attribute through set_default_properties
        // below.
        Tango::UserDefaultAttrProp prop;
        prop.set_description(entry.description);
        if (*entry.unit)
            prop.set_unit(entry.unit);
        if (*entry.format)
            prop.set_format(entry.format);
        if (entry.range) {
            // Tango takes limits as text. The temporary byte array lives until the call returns,
            // long enough for constData().
            prop.set_min_value(QString::number(entry.range->min).toLatin1().constData());
            prop.set_max_value(QString::number(entry.range->max).toLatin1().constData());
        }
        // Flags and texts have no size of change: Tango compares them for being equal, and a
        // numeric criterion does not apply to them.
        if (kindOf(entry.attr) == AttrKind::Number) {
            const auto criteria = std::find_if(std::begin(EVENT_CRITERIA), std::end(EVENT_CRITERIA),
                                               [&](const EventCriteria &c) { return c.attr == entry.attr; });
            const bool listed = criteria != std::end(EVENT_CRITERIA);
            // TecCurrent is listed and gets 1 mA here and 10 mA for archiving; MaxBias is not and
            // gets 0.01 V for both.
            prop.set_event_abs_change(listed ? criteria->absChange : DEFAULT_ABS_CHANGE);
            prop.set_archive_event_abs_change(listed ? criteria->archiveAbsChange : DEFAULT_ABS_CHANGE);
            prop.set_archive_event_period(ARCHIVE_PERIOD_MS);
        }
        // The kit's own levels; the temperature's follow its set point, so
        // its quality is the device's to give.
        if (entry.attr == KitAttr::TecCurrent) {
            const KitAlarms::Levels &levels = KitAlarms::TEC_CURRENT;
            prop.set_min_alarm(levelText(levels.minAlarm).c_str());
            prop.set_min_warning(levelText(levels.minWarning).c_str());
            prop.set_max_warning(levelText(levels.maxWarning).c_str());
            prop.set_max_alarm(levelText(levels.maxAlarm).c_str());
        }
        // Has to follow the last setter on prop, as later changes to it would not be seen. These
        // are defaults: values configured in the database take precedence.
        set_default_properties(prop);
        if (entry.memorized != AttributeEntry::Memorized::No) {
            set_memorized();
            // RampRate gets true and is written again at start. Overvoltage gets false, since
            // writing it would switch compensation on; restoreOvervoltage reads the stored value
            // instead. VBiasSetpoint is not memorized at all, so a restart does not write an old
            // bias back.
            set_memorized_init(entry.memorized == AttributeEntry::Memorized::WrittenAgain);
        }
        // Pushed by the device at every reading; Tango sends what passes the
        // criteria above (or those a client configured).
        set_change_event(true, true);
        set_archive_event(true, true);
    }
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        // The cast is unchecked. It holds because device_factory creates nothing but EvalKit
        // devices for this class.
        static_cast<EvalKit *>(dev)->read_kit_attribute(m_attr, att);
    }
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override
    {
        // A refusal leaves as a Tango exception, which passes through here and reaches the client
        // with its reason.
        static_cast<EvalKit *>(dev)->write_kit_attribute(m_attr, att);
    }
    bool is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType type) override
    {
        // Tango asks this before the read or write, and a false answer stops the request there.
        return static_cast<EvalKit *>(dev)->is_attribute_allowed(m_attr, type);
    }

private:
    KitAttr m_attr;
};

// A command without argument or result.
class KitCommand : public Tango::Command {
public:
    using Run = void (EvalKit::*)();
    using Allowed = bool (EvalKit::*)(const CORBA::Any &);
    // The method pointers name what to run, not on which device; that is settled at each call.
    KitCommand(const char *name, Run run, Allowed allowed)
        : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::OPERATOR), m_run(run),
          m_allowed(allowed)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *dev, const CORBA::Any &) override
    {
        (static_cast<EvalKit *>(dev)->*m_run)();
        // Tango takes ownership of the result and expects an object even for a void command, so it
        // is an empty Any, not null. A failed command throws before getting here.
        return new CORBA::Any();
    }
    bool is_allowed(Tango::DeviceImpl *dev, const CORBA::Any &any) override
    {
        return (static_cast<EvalKit *>(dev)->*m_allowed)(any);
    }

private:
    Run m_run;
    Allowed m_allowed;
};

} // namespace

// The size must match the number of rows: a missing row would be zero-filled, and its null name
// would break the strings built from it. readProperties fetches the names listed here but needs
// its own lookup to use a value. The defaults here are only declared to Tango's tools; an unset
// property runs with KitServiceConfig's default, so the two should agree.
const DevicePropertyEntry DEVICE_PROPERTIES[6] = {
    {"SerialNumber",
     "USB serial number of the kit's bridge (it begins with NI). Empty: the only kit found. Give this or Port.", ""},
    {"Port", "Serial port path of the kit instead of its serial number, e.g. /dev/ttyUSB0.", ""},
    {"PollPeriod", "Milliseconds between two status readings of the kit (100 to 60000).", "500"},
    {"RampRate", "Rate in V/s at which the bias set point moves at start-up, until a client writes the RampRate "
                 "attribute.", "1"},
    {"BiasRequiresTempOK",
     "true: the bias supply is switched on, and the bias set point rises, only while TempOK is true.", "false"},
    {"TempLossOffDelay",
     "Seconds TempOK may stay false with the bias supply on before the device carries out Off (0: never), until "
     "a client writes the TempLossOffDelay attribute.", "0"},
};

EvalKitClass *EvalKitClass::_instance = nullptr;

EvalKitClass::EvalKitClass(std::string &name) : Tango::DeviceClass(name)
{
    declareDeviceProperties();
}

void EvalKitClass::declareDeviceProperties()
{
    for (const DevicePropertyEntry &entry : DEVICE_PROPERTIES) {
        // Tango's add_wiz_dev_prop takes non-const string references, hence the local copies.
        std::string name = entry.name;
        std::string description = entry.description;
        std::string defaultValue = entry.defaultValue;
        // SerialNumber and Port have no default and are declared without one; PollPeriod is
        // declared with "500".
        if (defaultValue.empty())
            add_wiz_dev_prop(name, description);
        else
            add_wiz_dev_prop(name, description, defaultValue);
    }
}

EvalKitClass *EvalKitClass::init(const char *name)
{
    // Only the first call uses the name; later calls return the existing object whatever they
    // pass. There is no lock, so the first call must not run beside another.
    if (!_instance) {
        std::string s(name);
        _instance = new EvalKitClass(s);
    }
    return _instance;
}

EvalKitClass *EvalKitClass::instance()
{
    // Cannot create the object itself, as it has no class name to give it, so init() has to come
    // first.
    if (!_instance)
        Tango::Except::throw_exception("EvalKit_NoClass", "EvalKitClass::init() was not called",
                                       "EvalKitClass::instance");
    return _instance;
}

void EvalKitClass::command_factory()
{
    // Tango owns these objects and adds State, Status and Init by itself. Each command is paired
    // with its own state check.
    command_list.push_back(new KitCommand("On", &EvalKit::on, &EvalKit::is_On_allowed));
    command_list.push_back(new KitCommand("Off", &EvalKit::off, &EvalKit::is_Off_allowed));
    command_list.push_back(new KitCommand("Stop", &EvalKit::stop, &EvalKit::is_Stop_allowed));
}

void EvalKitClass::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    for (const AttributeEntry &entry : ATTRIBUTES)
        attributes.push_back(new KitAttribute(entry));
}

void EvalKitClass::device_factory(const Tango::DevVarStringArray *devices)
{
    for (CORBA::ULong i = 0; i < devices->length(); ++i) {
        // The constructor runs init_device, so before the device is exported its service has been
        // started or the reason for having none recorded.
        auto *device = new EvalKit(this, (*devices)[i]);
        // Tango finds the class's devices through this list and deletes them at shutdown.
        device_list.push_back(device);
        // Without a database (or with a file for one) a device is exported
        // under its own name, which clients give after the server's address.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

} // namespace EvalKit_ns
