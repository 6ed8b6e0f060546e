#include "EvalKit.h"

#include "EvalKitClass.h"
#include "deviceproperties.h"

#include <QStringDecoder>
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
    case ReadingQuality::Warning: return Tango::ATTR_WARNING;
    case ReadingQuality::Alarm: return Tango::ATTR_ALARM;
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

// A client's string as UTF-8: PyTango sends a str as Latin-1, and a file's
// bytes as they are (UTF-8, as the calibration file is written).
QByteArray utf8Of(const char *text)
{
    const QByteArray bytes(text ? text : "");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes).toUtf8() : bytes;
}

std::shared_ptr<const KitSnapshot> noService(const QString &why)
{
    auto snapshot = std::make_shared<KitSnapshot>();
    snapshot->link = KitSnapshot::Link::Lost;
    snapshot->reason = why;
    return snapshot;
}

} // namespace

EvalKit::EvalKit(Tango::DeviceClass *cl, const char *name) : TANGO_BASE_CLASS(cl, name)
{
    init_device();
}

EvalKit::~EvalKit()
{
    stopPublishing();
    std::shared_ptr<KitService> ending;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        ending.swap(m_service);
    }
    // The service's thread ends here, bounded; its port closes.
    ending.reset();
}

namespace {

// Whether a service made from `now` would talk to the same kit in the same way
// as one made from `before`.
bool sameService(const KitServiceConfig &before, const KitServiceConfig &now)
{
    return before.serialNumber == now.serialNumber && before.port == now.port &&
           before.pollPeriod == now.pollPeriod && before.rampRate == now.rampRate &&
           before.biasRequiresTempOk == now.biasRequiresTempOk && before.retryPeriod == now.retryPeriod &&
           before.tempLossOffDelay == now.tempLossOffDelay;
}

} // namespace

// At start-up, and again on Init. Init keeps the service and what the
// operator asked of it: it reconnects, a pending Off is carried out and a
// ramp goes on. Only properties that changed make a new service.
void EvalKit::init_device()
{
    set_change_event("State", true, false);
    set_change_event("Status", true, false);

    m_configProblem.clear();
    QString note;
    restoreOvervoltage();
    KitServiceConfig config = readProperties();
    if (m_configProblem.isEmpty())
        if (auto problem = configProblem(config))
            m_configProblem = *problem;
    const std::shared_ptr<KitService> running = service();
    if (!m_configProblem.isEmpty()) {
        const QString why = QStringLiteral("The device properties cannot run: %1").arg(m_configProblem);
        ERROR_STREAM << why.toStdString() << std::endl;
        if (!running) {
            m_configProblem = why;
            return;
        }
        m_configProblem.clear();
        note = why + QStringLiteral(" The kit is still served as before.");
    } else if (running && sameService(m_config, config)) {
        running->reconnect();
    } else {
        note = replaceService(std::move(config), running);
    }
    if (!note.isEmpty())
        INFO_STREAM << note.toStdString() << std::endl;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        m_initNote = note;
    }
    if (!m_publisher.joinable())
        m_publisher = std::thread([this] {
            // Tango's calls need an omniORB thread.
            omni_thread::ensure_self self;
            publishLoop();
        });
    snapshotArrived(true);
}

// A service for properties that changed (or the first one), in place of
// `running`: what the operator asked of that one goes on where it can. The
// sentence says what did not.
QString EvalKit::replaceService(KitServiceConfig config, const std::shared_ptr<KitService> &running)
{
    if (!running) {
        startService(std::move(config));
        return {};
    }
    const std::shared_ptr<const KitSnapshot> before = running->latest();
    // The compensation parameters outlive the old service.
    m_compensation = before->compensation.params;
    config.compensation = m_compensation;
    startService(std::move(config));
    QString note;
    if (m_offAsked) {
        service()->off();
        note = QStringLiteral("The properties changed; the Off asked before Init is carried out.");
    } else if (before->ramping) {
        note = QStringLiteral("The properties changed, so the ramp to %1 V was dropped.")
                   .arg(before->vbiasTarget, 0, 'f', 2);
    }
    // The profile in force goes on with the model it set, unless the kit is now another one.
    if (before->compensation.profile)
        if (auto why = service()->loadProfile(sipmProfileJson(*before->compensation.profile)))
            note += (note.isEmpty() ? QString() : QStringLiteral(" "))
                    + QStringLiteral("The calibration is no longer in force: %1").arg(*why);
    return note;
}

void EvalKit::startService(KitServiceConfig config)
{
    m_config = config;
    auto made = std::make_shared<KitService>(std::move(config));
    // Called on the service's thread (or a client's): only wakes the publisher.
    QObject::connect(made.get(), &KitService::snapshotChanged, [this] { snapshotArrived(); });
    std::shared_ptr<KitService> old;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        old = std::exchange(m_service, made);
    }
    made->start();
    // The old one ends here, or on the publishing thread if that holds it
    // just now; its port closes with it.
}

void EvalKit::delete_device()
{
    // Init keeps the service (init_device decides what becomes of it); the
    // destructor ends it.
}

std::shared_ptr<KitService> EvalKit::service() const
{
    std::lock_guard<std::mutex> lock(m_serviceMutex);
    return m_service;
}

void EvalKit::snapshotArrived(bool pushAll)
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_snapshotWaiting = true;
        m_pushAll = m_pushAll || pushAll;
    }
    m_wake.notify_one();
}

void EvalKit::stopPublishing()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stopPublishing = true;
    }
    m_wake.notify_one();
    if (m_publisher.joinable())
        m_publisher.join();
}

void EvalKit::publishLoop()
{
    // The state can change with time alone (TempOK No for too long), so the
    // loop looks once a second even without a new snapshot.
    constexpr auto LOOK_AGAIN = std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    while (!m_stopPublishing) {
        m_wake.wait_for(lock, LOOK_AGAIN, [this] { return m_stopPublishing || m_snapshotWaiting; });
        if (m_stopPublishing)
            break;
        m_snapshotWaiting = false;
        const bool all = std::exchange(m_pushAll, false);
        lock.unlock();
        publish(all);
        lock.lock();
    }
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
    Tango::DbData values;
    for (const DeviceProperty &property : deviceProperties())
        values.push_back(Tango::DbDatum(property.name));
    if (Tango::Util::_UseDb)
        get_db_device()->get_property(values);
    return configFromProperties(values, config, m_configProblem);
}

std::shared_ptr<const KitSnapshot> EvalKit::snapshot() const
{
    const auto running = service();
    return running ? running->latest() : noService(m_configProblem);
}

Tango::DevState EvalKit::dev_state()
{
    const Tango::DevState state = toTango(stateOf(*snapshot(), std::chrono::steady_clock::now()));
    set_state(state);
    return state;
}

Tango::ConstDevString EvalKit::dev_status()
{
    const auto s = snapshot();
    const auto now = std::chrono::steady_clock::now();
    m_status = statusText(*s, now).toStdString();
    set_status(m_status);
    return m_status.c_str();
}

void EvalKit::read_attr_hardware(std::vector<long> &)
{
    m_requestSnapshot = snapshot();
}

void EvalKit::read_kit_attribute(KitAttr attr, Tango::Attribute &att)
{
    if (!m_requestSnapshot) // read outside a request (Tango always takes one first)
        m_requestSnapshot = snapshot();
    const KitSnapshot &s = *m_requestSnapshot;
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
    if (attributeRow(attr).writable())
        showWriteValue(static_cast<Tango::WAttribute &>(att), reading);
}

// A writable attribute's write value is what the device reads (a set
// point's where the ramp goes, the overvoltage's the one compensation
// holds), from the start on and after any change, not the last value some
// client wrote: a form (Taurus) shows it in its entry. Without a reading it
// stays as it was.
// Tango checks and copies a write value it is given: one that is shown
// already (the usual case, read after read) is left as it is.
void EvalKit::showWriteValue(Tango::WAttribute &att, const Reading &reading)
{
    auto shown = [](const auto *last, auto value) { return last && last->length() == 1 && (*last)[0] == value; };
    std::optional<double> number = reading.writeValue;
    if (!number)
        if (auto value = std::get_if<double>(&reading.value))
            number = *value;
    if (number) {
        if (!shown(att.get_last_written_db(), *number))
            att.set_write_value(*number);
    } else if (auto flag = std::get_if<bool>(&reading.value)) {
        const Tango::DevBoolean value = *flag;
        if (!shown(att.get_last_written_boo(), value))
            att.set_write_value(value);
    }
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
    const auto running = service();
    if (!running)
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
    const AttributeRow &row = attributeRow(attr);
    std::optional<QString> problem;
    if (row.writeNumber)
        problem = row.writeNumber(*running, number());
    else if (row.writeFlag)
        problem = row.writeFlag(*running, flag());
    else
        refuse(name, QStringLiteral("it is read-only."));
    if (problem)
        refuse(name, *problem);
    if (attr == KitAttr::VBiasSetpoint || attr == KitAttr::BiasOn)
        m_offAsked = false;
}

void EvalKit::refuse(const char *what, const QString &why)
{
    Tango::Except::throw_exception("EvalKit_Refused",
                                   QStringLiteral("%1 refused: %2").arg(QLatin1String(what), why).toStdString(),
                                   std::string("EvalKit::") + what);
}

void EvalKit::on()
{
    const auto running = service();
    if (!running)
        refuse("On", m_configProblem);
    if (auto problem = running->setBiasOn(true))
        refuse("On", *problem);
    m_offAsked = false;
}

void EvalKit::off()
{
    const auto running = service();
    if (!running)
        refuse("Off", m_configProblem);
    running->off();
    m_offAsked = true;
}

void EvalKit::stop()
{
    const auto running = service();
    if (!running)
        refuse("Stop", m_configProblem);
    running->stopRamp();
}

void EvalKit::load_calibration(Tango::DevString json)
{
    const auto running = service();
    if (!running)
        refuse("LoadCalibration", m_configProblem);
    if (auto problem = running->loadProfile(utf8Of(json)))
        refuse("LoadCalibration", *problem);
    memorizeModel(running->latest()->compensation.params);
}

// The model attributes are memorized: what a client writes is kept in the
// database and written again at the start and after Init. A model loaded
// here is kept the same way, or a restart would bring back the one before.
void EvalKit::memorizeModel(const CompensationParams &params)
{
    const std::pair<KitAttr, double> model[] = {
        {KitAttr::BreakdownVoltageRef, params.breakdownRef},
        {KitAttr::ReferenceTemperature, params.referenceTemp},
        {KitAttr::TempCoefficient, iv::toMilli(params.k1VPerK)},   // mV/K
        {KitAttr::TempCoefficient2, iv::toMilli(params.k2VPerK2)}, // mV/K²
    };
    Tango::DbData data;
    for (const auto &[attr, value] : model) {
        Tango::DbDatum name(attrName(attr));
        name << static_cast<short>(1); // one property follows: the value kept
        Tango::DbDatum kept(Tango::MemAttrPropName);
        kept << value;
        // Init writes a memorized attribute's write value again: the loaded one.
        Tango::WAttribute &att = dev_attr->get_w_attr_by_name(attrName(attr));
        att.set_write_value(value);
        att.set_mem_value(kept.value_string[0]);
        data.push_back(name);
        data.push_back(kept);
    }
    if (!Tango::Util::_UseDb)
        return;
    try {
        get_db_device()->put_attribute_property(data);
    } catch (const Tango::DevFailed &e) {
        // The model is in force; only keeping it for the next start failed.
        const std::string why = e.errors.length() ? std::string(e.errors[0].desc.in()) : std::string();
        ERROR_STREAM << "the loaded model was not kept in the database: " << why << std::endl;
        refuse("LoadCalibration",
               QStringLiteral("The model is in force, but it could not be kept in the database (%1): a restart "
                              "would bring back the one before.").arg(QString::fromStdString(why)));
    }
}

QString EvalKit::statusText(const KitSnapshot &s, std::chrono::steady_clock::time_point now) const
{
    QString note;
    {
        std::lock_guard<std::mutex> lock(m_serviceMutex);
        if (!m_service)
            return m_configProblem;
        note = m_initNote;
    }
    const QString status = statusOf(s, stateOf(s, now), now);
    return note.isEmpty() ? status : status + QLatin1Char('\n') + note;
}

namespace {

// The device's monitor, the one Tango's push_*_event and the requests'
// threads take (the server keeps Tango's serial model, by device). It is
// re-entrant: the pushes made while it is held take it again.
class DeviceMonitor {
public:
    explicit DeviceMonitor(Tango::DeviceImpl &device) : m_monitor(device.get_dev_monitor()) { m_monitor.get_monitor(); }
    ~DeviceMonitor() { m_monitor.rel_monitor(); }
    DeviceMonitor(const DeviceMonitor &) = delete;
    DeviceMonitor &operator=(const DeviceMonitor &) = delete;

private:
    Tango::TangoMonitor &m_monitor;
};

} // namespace

// On the publishing thread only: the pushed values are its own.
void EvalKit::publish(bool all)
{
    const auto running = service();
    if (!running)
        return;
    if (all)
        forgetPushed();
    const auto latest = running->latest();
    publishAttributes(*latest);
    publishState(*latest);
}

// Every value is pushed again at the next look, as though none had been.
void EvalKit::forgetPushed()
{
    m_pushedAny = false;
    m_pushedSequence = ~quint64(0);
    m_pushedState = Tango::UNKNOWN;
    m_pushedStatus.clear();
}

// Each attribute whose reading changed, or all of them on a new reading
// (for the archive, and for Tango to judge by its change criteria).
void EvalKit::publishAttributes(const KitSnapshot &s)
{
    const bool newReading = s.sequence != m_pushedSequence;
    for (const AttributeRow &row : attributeRows()) {
        const int i = static_cast<int>(row.attr);
        const Reading reading = readingOf(row.attr, s);
        const bool changed = !m_pushedAny || reading != m_pushed[i];
        if (!changed && !newReading)
            continue;
        m_pushed[i] = reading;
        // Pushing costs time under the device's monitor, which reads wait
        // for: only what some client has subscribed to (a new subscriber gets
        // the current value from Tango at once). Tango decides by the
        // attribute's change criteria whether a new reading is worth a change
        // event.
        Tango::Attribute &att = dev_attr->get_attr_by_name(row.name);
        Pushes pushes;
        pushes.change = att.change_event_subscribed();
        pushes.archive = newReading && att.archive_event_subscribed();
        if (pushes.change || pushes.archive)
            pushAttribute(row, reading, readingTime(s, reading), pushes);
    }
    m_pushedAny = true;
    m_pushedSequence = s.sequence;
}

void EvalKit::pushAttribute(const AttributeRow &row, const Reading &reading, timeval at, Pushes pushes)
{
    const std::string name = row.name;
    Slot slot;
    fill(slot, reading);
    const Tango::AttrQuality quality = toTango(reading.quality);
    try {
        // The write value is shared with the requests' threads: set, and
        // pushed, under the device's monitor, as Tango's push_*_event
        // take it (and take it again inside, which it allows).
        DeviceMonitor sync(*this);
        // An event carries the write value too, as the service has it now.
        if (row.writable())
            showWriteValue(dev_attr->get_w_attr_by_name(name.c_str()), reading);
        auto push = [&](auto *value) {
            if (pushes.change)
                push_change_event(name, value, at, quality);
            if (pushes.archive)
                push_archive_event(name, value, at, quality);
        };
        switch (row.kind) {
        case AttrKind::Number: push(&slot.number); break;
        case AttrKind::Flag: push(&slot.flag); break;
        case AttrKind::Text: push(&slot.textPtr); break;
        }
    } catch (const Tango::DevFailed &e) {
        ERROR_STREAM << "event for " << name << " not pushed: " << e.errors[0].desc << std::endl;
    }
}

// Tango's State event carries the state last set (a single word, which the
// requests' threads set too, under the monitor: so here too); Status goes
// with its text, as set_status's string belongs to those threads.
void EvalKit::publishState(const KitSnapshot &s)
{
    const auto now = std::chrono::steady_clock::now();
    const Tango::DevState tangoState = toTango(stateOf(s, now));
    const std::string status = statusText(s, now).toStdString();
    if (tangoState == m_pushedState && status == m_pushedStatus)
        return;
    try {
        DeviceMonitor sync(*this);
        if (tangoState != m_pushedState) {
            set_state(tangoState);
            push_change_event("State");
            m_pushedState = tangoState;
        }
        if (status != m_pushedStatus) {
            Tango::DevString text = const_cast<char *>(status.c_str());
            push_change_event("Status", &text);
            m_pushedStatus = status;
        }
    } catch (const Tango::DevFailed &e) {
        // Pushed at the next look (within a second), once the monitor is free.
        ERROR_STREAM << "state event not pushed: " << e.errors[0].desc << std::endl;
    }
}

} // namespace EvalKit_ns
