#include "EvalKit.h"

#include <QCoreApplication>
#include <cmath>

namespace EvalKit_ns {

namespace {

timeval toTimeval(std::chrono::system_clock::time_point at)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

Tango::AttrQuality toTango(ReadingQuality quality)
{
    switch (quality) {
    case ReadingQuality::Valid: return Tango::ATTR_VALID;
    case ReadingQuality::Changing: return Tango::ATTR_CHANGING;
    case ReadingQuality::Invalid: break;
    }
    return Tango::ATTR_INVALID;
}

Tango::DevState toTango(KitState state)
{
    switch (state) {
    case KitState::Init: return Tango::INIT;
    case KitState::On: return Tango::ON;
    case KitState::Off: return Tango::OFF;
    case KitState::Moving: return Tango::MOVING;
    case KitState::Alarm: return Tango::ALARM;
    case KitState::Fault: break;
    }
    return Tango::FAULT;
}

// The time a reading stands for: when the kit reported it, or now for a
// value the kit did not give.
timeval readingTime(const KitSnapshot &snapshot, const Reading &reading)
{
    if (snapshot.status && reading.quality != ReadingQuality::Invalid &&
        snapshot.readAt.time_since_epoch().count() != 0)
        return toTimeval(snapshot.readAt);
    return toTimeval(std::chrono::system_clock::now());
}

// The device's own lock, which Tango holds around every request to it (the
// default serialisation, by device). Tango's AutoTangoMonitor does the same
// but trips GCC's maybe-uninitialized check.
class DeviceLock {
public:
    explicit DeviceLock(Tango::DeviceImpl *dev) : m_monitor(dev->get_dev_monitor()) { m_monitor.get_monitor(); }
    ~DeviceLock() { m_monitor.rel_monitor(); }
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

private:
    Tango::TangoMonitor &m_monitor;
};

KitSnapshot noService(const QString &why)
{
    KitSnapshot snapshot;
    snapshot.link = KitSnapshot::Link::Lost;
    snapshot.reason = why;
    return snapshot;
}

} // namespace

EvalKit::EvalKit(Tango::DeviceClass *cl, const char *name)
    : TANGO_BASE_CLASS(cl, name), m_target(std::make_shared<Target>())
{
    m_target->device = this;
    init_device();
}

EvalKit::~EvalKit()
{
    {
        std::lock_guard<std::mutex> lock(m_target->mutex);
        m_target->device = nullptr;
    }
    delete_device();
    // Tango deletes the devices when it shuts the server down (a stop
    // signal, or the admin device's Kill); then the Qt event loop ends too.
    Tango::Util *tg = Tango::Util::instance(false);
    if (tg && tg->is_svr_shutting_down())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void EvalKit::init_device()
{
    set_change_event("State", true, false);
    set_change_event("Status", true, false);
    m_pushedAny = false;
    m_pushedSequence = ~quint64(0);
    m_pushedState = Tango::UNKNOWN;
    m_pushedStatus.clear();

    m_configProblem.clear();
    restoreOvervoltage();
    KitServiceConfig config = readProperties();
    if (m_configProblem.isEmpty())
        if (auto problem = configProblem(config))
            m_configProblem = *problem;
    if (!m_configProblem.isEmpty()) {
        m_configProblem = QStringLiteral("The device properties cannot run: %1").arg(m_configProblem);
        ERROR_STREAM << m_configProblem.toStdString() << std::endl;
        return;
    }
    m_service = std::make_unique<KitService>(std::move(config));
    // publish() runs on the Qt thread (the main one), as long as the device lives.
    QObject::connect(m_service.get(), &KitService::snapshotChanged, QCoreApplication::instance(),
                     [target = m_target] {
                         std::lock_guard<std::mutex> lock(target->mutex);
                         if (target->device)
                             target->device->publish();
                     },
                     Qt::QueuedConnection);
    m_service->start();
}

void EvalKit::delete_device()
{
    // The compensation parameters outlive Init; compensation itself starts off again.
    if (m_service)
        m_compensation = m_service->snapshot().compensation.params;
    // Init runs this under the device's lock, which publish() takes before
    // it looks at the service; a publish() already queued finds the new one.
    m_service.reset();
}

void EvalKit::restoreOvervoltage()
{
    // Memorized, but not written back at the start, where a write would
    // switch compensation on: a restarted server does not move the bias by
    // itself. The value kept is read here instead.
    const std::string &kept = dev_attr->get_w_attr_by_name(attrName(KitAttr::Overvoltage)).get_mem_value();
    bool ok = false;
    const double volts = QString::fromStdString(kept).toDouble(&ok);
    if (ok && CompensationLimits::OVERVOLTAGE.contains(volts))
        m_compensation.overvoltage = volts;
}

KitServiceConfig EvalKit::readProperties()
{
    KitServiceConfig config;
    config.compensation = m_compensation;
    Tango::DbData props;
    for (const char *name : {"SerialNumber", "Port", "PollPeriod", "RampRate", "BiasRequiresTempOK"})
        props.push_back(Tango::DbDatum(name));
    if (Tango::Util::_UseDb)
        get_db_device()->get_property(props);

    auto bad = [this](const char *name, const char *kind) {
        m_configProblem = QStringLiteral("%1 is not %2.").arg(QLatin1String(name), QLatin1String(kind));
    };
    std::string text;
    if (!props[0].is_empty() && (props[0] >> text))
        config.serialNumber = QString::fromStdString(text).trimmed();
    if (!props[1].is_empty() && (props[1] >> text))
        config.port = QString::fromStdString(text).trimmed();
    if (!props[2].is_empty()) {
        Tango::DevLong ms = 0;
        if (props[2] >> ms)
            config.pollPeriod = std::chrono::milliseconds(ms);
        else
            bad("PollPeriod", "a whole number of milliseconds");
    }
    if (!props[3].is_empty()) {
        Tango::DevDouble rate = 0;
        if (props[3] >> rate)
            config.rampRate = rate;
        else
            bad("RampRate", "a number of volts per second");
    }
    if (!props[4].is_empty()) {
        Tango::DevBoolean required = false;
        if (props[4] >> required)
            config.biasRequiresTempOk = required;
        else
            bad("BiasRequiresTempOK", "true or false");
    }
    return config;
}

KitSnapshot EvalKit::snapshot() const
{
    return m_service ? m_service->snapshot() : noService(m_configProblem);
}

Tango::DevState EvalKit::dev_state()
{
    const Tango::DevState state = toTango(stateOf(snapshot(), std::chrono::steady_clock::now()));
    set_state(state);
    return state;
}

Tango::ConstDevString EvalKit::dev_status()
{
    const KitSnapshot s = snapshot();
    const auto now = std::chrono::steady_clock::now();
    m_status = m_service ? statusOf(s, stateOf(s, now), now).toStdString() : m_configProblem.toStdString();
    set_status(m_status);
    return m_status.c_str();
}

void EvalKit::read_kit_attribute(KitAttr attr, Tango::Attribute &att)
{
    const KitSnapshot s = snapshot();
    const Reading reading = readingOf(attr, s);
    timeval at = readingTime(s, reading);
    Slot &slot = m_slots[static_cast<int>(attr)];
    fill(slot, reading);
    const Tango::AttrQuality quality = toTango(reading.quality);
    switch (kindOf(attr)) {
    case AttrKind::Number: att.set_value_date_quality(&slot.number, at, quality); break;
    case AttrKind::Flag: att.set_value_date_quality(&slot.flag, at, quality); break;
    case AttrKind::Text: att.set_value_date_quality(&slot.textPtr, at, quality); break;
    }
    // Clients see where the ramp goes beside where it is.
    if (reading.writeValue)
        static_cast<Tango::WAttribute &>(att).set_write_value(*reading.writeValue);
}

void EvalKit::fill(Slot &slot, const Reading &reading)
{
    if (auto number = std::get_if<double>(&reading.value))
        slot.number = *number;
    else if (auto flag = std::get_if<bool>(&reading.value))
        slot.flag = *flag;
    else if (auto text = std::get_if<QString>(&reading.value))
        slot.text = text->toStdString();
    else
        slot.text.clear();
    slot.textPtr = slot.text.data();
}

void EvalKit::write_kit_attribute(KitAttr attr, Tango::WAttribute &att)
{
    const char *name = attrName(attr);
    if (!m_service)
        refuse(name, m_configProblem);
    auto number = [&] {
        Tango::DevDouble value = 0;
        att.get_write_value(value);
        if (!std::isfinite(value))
            refuse(name, QStringLiteral("%1 is not a number.").arg(value));
        return value;
    };
    auto flag = [&] {
        Tango::DevBoolean value = false;
        att.get_write_value(value);
        return value;
    };
    // A parameter changed alone; the others as the service has them.
    auto parameter = [&](double CompensationParams::*field) {
        CompensationParams params = m_service->snapshot().compensation.params;
        params.*field = number();
        return m_service->setCompensationParams(params);
    };
    std::optional<QString> problem;
    switch (attr) {
    case KitAttr::VBiasSetpoint: problem = m_service->setVBias(number()); break;
    case KitAttr::TemperatureSetpoint: problem = m_service->setTemperature(number()); break;
    case KitAttr::RampRate: problem = m_service->setRampRate(number()); break;
    case KitAttr::BiasOn: problem = m_service->setBiasOn(flag()); break;
    case KitAttr::AmpsOn: problem = m_service->setAmpsOn(flag()); break;
    case KitAttr::DarkMode: problem = m_service->setDarkMode(flag()); break;
    case KitAttr::Overvoltage: problem = m_service->setOvervoltage(number()); break;
    case KitAttr::Compensation: problem = m_service->setCompensation(flag()); break;
    case KitAttr::BreakdownVoltageRef: problem = parameter(&CompensationParams::breakdownRef); break;
    case KitAttr::ReferenceTemperature: problem = parameter(&CompensationParams::referenceTemp); break;
    case KitAttr::TempCoefficient: problem = parameter(&CompensationParams::coefficient); break;
    case KitAttr::TempCoefficient2: problem = parameter(&CompensationParams::coefficient2); break;
    case KitAttr::MaxBias: problem = parameter(&CompensationParams::maxBias); break;
    default: refuse(name, QStringLiteral("it is read-only."));
    }
    if (problem)
        refuse(name, *problem);
}

void EvalKit::refuse(const char *what, const QString &why)
{
    Tango::Except::throw_exception("EvalKit_Refused",
                                   QStringLiteral("%1 refused: %2").arg(QLatin1String(what), why).toStdString(),
                                   std::string("EvalKit::") + what);
}

void EvalKit::on()
{
    if (!m_service)
        refuse("On", m_configProblem);
    if (auto problem = m_service->setBiasOn(true))
        refuse("On", *problem);
}

void EvalKit::off()
{
    if (!m_service)
        refuse("Off", m_configProblem);
    m_service->off();
}

void EvalKit::stop()
{
    if (!m_service)
        refuse("Stop", m_configProblem);
    m_service->stopRamp();
}

void EvalKit::publish()
{
    DeviceLock lock(this);
    if (!m_service)
        return;
    const KitSnapshot s = m_service->snapshot();
    const bool newReading = s.sequence != m_pushedSequence;
    for (int i = 0; i < KIT_ATTR_COUNT; ++i) {
        const auto attr = static_cast<KitAttr>(i);
        const Reading reading = readingOf(attr, s);
        const bool changed = !m_pushedAny || reading != m_pushed[i];
        if (!changed && !newReading)
            continue;
        m_pushed[i] = reading;
        const std::string name = attrName(attr);
        // Pushing costs time under the device's lock, which reads wait for:
        // only what some client has subscribed to (a new subscriber gets the
        // current value from Tango at once).
        Tango::Attribute &att = dev_attr->get_attr_by_name(name.c_str());
        const bool pushChange = changed && att.change_event_subscribed();
        const bool pushArchive = newReading && att.archive_event_subscribed();
        if (!pushChange && !pushArchive)
            continue;
        // An event carries the write value too: the target as the service has it now.
        if (reading.writeValue)
            dev_attr->get_w_attr_by_name(name.c_str()).set_write_value(*reading.writeValue);
        Slot slot;
        fill(slot, reading);
        timeval at = readingTime(s, reading);
        const Tango::AttrQuality quality = toTango(reading.quality);
        try {
            auto push = [&](auto *value) {
                if (pushChange)
                    push_change_event(name, value, at, quality);
                if (pushArchive)
                    push_archive_event(name, value, at, quality);
            };
            switch (kindOf(attr)) {
            case AttrKind::Number: push(&slot.number); break;
            case AttrKind::Flag: push(&slot.flag); break;
            case AttrKind::Text: push(&slot.textPtr); break;
            }
        } catch (const Tango::DevFailed &e) {
            ERROR_STREAM << "event for " << name << " not pushed: " << e.errors[0].desc << std::endl;
        }
    }
    m_pushedAny = true;
    m_pushedSequence = s.sequence;

    const auto now = std::chrono::steady_clock::now();
    const KitState state = stateOf(s, now);
    const Tango::DevState tangoState = toTango(state);
    const std::string status = statusOf(s, state, now).toStdString();
    // Tango's State and Status events carry what set_state and set_status left.
    set_state(tangoState);
    set_status(status);
    try {
        if (tangoState != m_pushedState)
            push_change_event("State");
        if (status != m_pushedStatus)
            push_change_event("Status");
    } catch (const Tango::DevFailed &e) {
        ERROR_STREAM << "state event not pushed: " << e.errors[0].desc << std::endl;
    }
    m_pushedState = tangoState;
    m_pushedStatus = status;
}

} // namespace EvalKit_ns
