/*
 * Builds the Tango class clients see: attributes from the rows of attributeRows(), four commands,
 * the device properties and the EvalKit devices. Tango's start-up calls the factories, and the
 * objects they register are shared by the devices of the class, so they keep no device state. For
 * a request, Tango asks such an object's is_allowed first, then calls its read, write or execute,
 * which casts the device to EvalKit and forwards there. init() has to run before instance().
 */
#include "EvalKitClass.h"

#include "deviceproperties.h"
#include "kitattributes.h"

#include <QString>

namespace EvalKit_ns {

namespace {

// An archiver gets a value at least this often (ms), changed or not, while readings come.
constexpr const char *ARCHIVE_PERIOD_MS = "60000";

// Keeps six significant digits, QString::number's default: 70.12346 becomes "70.1235". A level
// that needs more digits would be rounded here.
std::string levelText(double value) { return QString::number(value).toStdString(); }

// Must agree with the Slot member that read_kit_attribute hands over for the same kind, since
// Tango refuses a value of another type than the one declared.
long tangoType(AttrKind kind)
{
    switch (kind) {
    case AttrKind::Number: return Tango::DEV_DOUBLE;
    case AttrKind::Flag: return Tango::DEV_BOOLEAN;
    case AttrKind::Text: break;
    }
    return Tango::DEV_STRING;
}

// An attribute as its row describes it.
class KitAttribute : public Tango::Attr {
public:
    explicit KitAttribute(const AttributeRow &row)
        : Tango::Attr(row.name, tangoType(row.kind), row.writable() ? Tango::READ_WRITE : Tango::READ),
          m_attr(row.attr)
    {
        // These are defaults of the class: a property configured for a device in the database
        // takes precedence.
        Tango::UserDefaultAttrProp prop;
        prop.set_description(row.description);
        // Unit and format mark "none" by an empty string, so the first character is tested and
        // neither pointer may be null.
        if (*row.unit)
            prop.set_unit(row.unit);
        if (*row.format)
            prop.set_format(row.format);
        // Tango itself rejects a client's write outside these limits, before write() is reached.
        if (row.range) {
            prop.set_min_value(QString::number(row.range->min).toLatin1().constData());
            prop.set_max_value(QString::number(row.range->max).toLatin1().constData());
        }
        if (row.absChange)
            prop.set_event_abs_change(row.absChange);
        // The period goes with the archive criterion: a row without one gets neither.
        if (row.archiveAbsChange) {
            prop.set_archive_event_abs_change(row.archiveAbsChange);
            prop.set_archive_event_period(ARCHIVE_PERIOD_MS);
        }
        if (const KitAlarms::Levels *levels = row.alarms) {
            prop.set_min_alarm(levelText(levels->minAlarm).c_str());
            prop.set_min_warning(levelText(levels->minWarning).c_str());
            prop.set_max_warning(levelText(levels->maxWarning).c_str());
            prop.set_max_alarm(levelText(levels->maxAlarm).c_str());
        }
        // Copies what prop holds at this moment, so it has to follow the setters above.
        set_default_properties(prop);
        // Memorized values are kept in the database. Only WrittenAgain has Tango write them back
        // at start-up; for the others the device must fetch the value itself, as
        // EvalKit::restoreOvervoltage does.
        if (row.memorized != AttributeRow::Memorized::No) {
            set_memorized();
            set_memorized_init(row.memorized == AttributeRow::Memorized::WrittenAgain);
        }
        // Pushed by the device at every reading; Tango sends what passes the
        // row's criteria (or those a client configured).
        set_change_event(true, true);
        set_archive_event(true, true);
    }
    void read(Tango::DeviceImpl *dev, Tango::Attribute &att) override
    {
        // The cast is unchecked; it holds because device_factory creates nothing but EvalKit
        // devices for this class.
        static_cast<EvalKit *>(dev)->read_kit_attribute(m_attr, att);
    }
    void write(Tango::DeviceImpl *dev, Tango::WAttribute &att) override
    {
        static_cast<EvalKit *>(dev)->write_kit_attribute(m_attr, att);
    }
    bool is_allowed(Tango::DeviceImpl *dev, Tango::AttReqType type) override
    {
        return static_cast<EvalKit *>(dev)->is_attribute_allowed(m_attr, type);
    }

private:
    KitAttr m_attr;
};

// A command without argument or result (Tango's DEV_VOID both ways); not
// link's KitCommand, which is a command to the kit.
class VoidCommand : public Tango::Command {
public:
    using Run = void (EvalKit::*)();
    using Allowed = bool (EvalKit::*)(const CORBA::Any &);
    VoidCommand(const char *name, Run run, Allowed allowed)
        : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::OPERATOR), m_run(run),
          m_allowed(allowed)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *dev, const CORBA::Any &) override
    {
        (static_cast<EvalKit *>(dev)->*m_run)();
        // Tango expects an Any even for DEV_VOID and frees it. If the method throws, the DevFailed
        // goes to the client instead.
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

// A command that takes a string and answers nothing.
class StringCommand : public Tango::Command {
public:
    using Run = void (EvalKit::*)(Tango::DevString);
    using Allowed = bool (EvalKit::*)(const CORBA::Any &);
    StringCommand(const char *name, Run run, Allowed allowed, const char *argument)
        : Tango::Command(name, Tango::DEV_STRING, Tango::DEV_VOID, argument, "", Tango::OPERATOR), m_run(run),
          m_allowed(allowed)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *dev, const CORBA::Any &in) override
    {
        Tango::DevString text = nullptr;
        // Throws if the argument is not a string, so the method is then not run.
        extract(in, text);
        (static_cast<EvalKit *>(dev)->*m_run)(text);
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

EvalKitClass *EvalKitClass::_instance = nullptr;

EvalKitClass::EvalKitClass(std::string &name) : Tango::DeviceClass(name)
{
    declareDeviceProperties();
}

void EvalKitClass::declareDeviceProperties()
{
    // Only describes the properties to Tango's tools; EvalKit::readProperties fetches the values.
    // The local copies are there because add_wiz_dev_prop takes non-const references.
    for (const DeviceProperty &property : deviceProperties()) {
        std::string name = property.name;
        std::string description = property.description;
        std::string defaultValue = property.defaultValue;
        if (defaultValue.empty())
            add_wiz_dev_prop(name, description);
        else
            add_wiz_dev_prop(name, description, defaultValue);
    }
}

EvalKitClass *EvalKitClass::init(const char *name)
{
    // The name counts on the first call only; later calls return the existing object. Nothing
    // locks this.
    if (!_instance) {
        std::string s(name);
        _instance = new EvalKitClass(s);
    }
    return _instance;
}

EvalKitClass *EvalKitClass::instance()
{
    if (!_instance)
        Tango::Except::throw_exception("EvalKit_NoClass", "EvalKitClass::init() was not called",
                                       "EvalKitClass::instance");
    return _instance;
}

// State, Status and Init are added by Tango::DeviceClass itself.
void EvalKitClass::command_factory()
{
    command_list.push_back(new VoidCommand("On", &EvalKit::on, &EvalKit::is_On_allowed));
    command_list.push_back(new VoidCommand("Off", &EvalKit::off, &EvalKit::is_Off_allowed));
    command_list.push_back(new VoidCommand("Stop", &EvalKit::stop, &EvalKit::is_Stop_allowed));
    command_list.push_back(new StringCommand(
        "LoadCalibration", &EvalKit::load_calibration, &EvalKit::is_LoadCalibration_allowed,
        "The calibration file's JSON text (the SiPM profile evalkit calibrate writes). Its model becomes "
        "BreakdownVoltageRef, ReferenceTemperature, TempCoefficient and TempCoefficient2 in one step, and "
        "Calibration shows it; a text that is no usable profile, or one made on another kit, is refused and "
        "nothing changes."));
}

void EvalKitClass::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    // The publishing loop walks the same rows, so a new row is both served and pushed. Tango takes
    // ownership of the objects.
    for (const AttributeRow &row : attributeRows())
        attributes.push_back(new KitAttribute(row));
}

void EvalKitClass::device_factory(const Tango::DevVarStringArray *devices)
{
    for (CORBA::ULong i = 0; i < devices->length(); ++i) {
        // The constructor runs init_device, so with usable properties the service is started
        // before clients can reach the device.
        auto *device = new EvalKit(this, (*devices)[i]);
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
