/*
 * Works a kit through a Tango device: attribute reads become a kit status, kit commands become
 * attribute writes, and Tango exceptions end as results of the Kit interface. Failed calls go
 * through failed(), which keeps the reason and a link flag that is never cleared; quickStatus(),
 * send() and ownSafeState() choose their result by that flag. Quick statuses also collect the ramp
 * rate and the time stamps of the device's readings, from which extraConfirmTime() works out how
 * long a written set point may take to show.
 */
#include "devicekit.h"

#include "attributereads.h"
#include "devicereadings.h"
#include "tangofailure.h"

#include "link/numbers.h"
#include "link/sipmprofile.h"

#include <cmath>
#include <tango.h>

namespace {

// What a quick status reads, in one call: the kit's values, the device's
// state, and the RampRate a set point's confirmation waits by.
const std::vector<std::string> STATUS_ATTRIBUTES = {
    "State",
    "VBias", "VBiasSetpoint", "VAmpPlus", "VAmpPlusSetpoint", "VAmpMinus", "VAmpMinusSetpoint",
    "Temperature", "TemperatureSetpoint", "TecCurrent",
    "AmpsOn", "BiasOn", "LowPower", "TempOK", "DarkMode", "AutoMode",
    "RampRate",
};

// Calibration's words while no profile is in force.
const char *const CALIBRATION_NONE = "None loaded";

// A state that could not be read counts as not reached, like the three named here; every other
// state, OFF included, counts as reached.
bool kitReached(std::optional<Tango::DevState> state)
{
    return state && *state != Tango::FAULT && *state != Tango::UNKNOWN && *state != Tango::INIT;
}

// Makes no call of its own: a name that was not in the list given to the AttributeReads simply
// reads as empty.
DeviceReadings readingsOf(AttributeReads &reads)
{
    DeviceReadings r;
    r.kitReached = kitReached(reads.state());
    r.stateName = reads.state() ? QString::fromLatin1(Tango::DevStateName[*reads.state()]) : QStringLiteral("unread");
    r.vbias = reads.number("VBias");
    r.vbiasSet = reads.number("VBiasSetpoint");
    // A set point of quality CHANGING still gives its number above, so during a ramp the status
    // carries both the value and this mark.
    r.vbiasSetMoving = reads.quality("VBiasSetpoint") == Tango::ATTR_CHANGING;
    r.vampPlus = reads.number("VAmpPlus");
    r.vampPlusSet = reads.number("VAmpPlusSetpoint");
    r.vampMinus = reads.number("VAmpMinus");
    r.vampMinusSet = reads.number("VAmpMinusSetpoint");
    r.temperature = reads.number("Temperature");
    r.temperatureSet = reads.number("TemperatureSetpoint");
    r.tecCurrent = reads.number("TecCurrent");
    r.ampsOn = reads.flag("AmpsOn");
    r.biasOn = reads.flag("BiasOn");
    r.lowPower = reads.flag("LowPower");
    r.tempOk = reads.flag("TempOK");
    r.darkMode = reads.flag("DarkMode");
    r.autoMode = reads.flag("AutoMode");
    return r;
}

// The attribute a command writes, and its value.
Tango::DeviceAttribute written(const KitCommand &command)
{
    switch (command.kind()) {
    case KitCommand::Kind::VBiasSetpoint: return Tango::DeviceAttribute("VBiasSetpoint", command.value());
    case KitCommand::Kind::TemperatureSetpoint:
        return Tango::DeviceAttribute("TemperatureSetpoint", command.value());
    case KitCommand::Kind::BiasSupply: return Tango::DeviceAttribute("BiasOn", command.on());
    case KitCommand::Kind::AmpsSupply: return Tango::DeviceAttribute("AmpsOn", command.on());
    case KitCommand::Kind::DarkMode: return Tango::DeviceAttribute("DarkMode", command.on());
    }
    return {};
}

// The bias set point a status reports, also while the device ramps it.
std::optional<double> reportedVBiasSet(const KitStatus &status)
{
    // The raw VBiasExp text is parsed only when the status has no vbiasSet at all.
    if (status.vbiasSet)
        return finiteValue(status.vbiasSet);
    return finiteValue(readNumber(status.raw.VBiasExp.trimmed(), NanWords::Refuse));
}

} // namespace

std::variant<std::unique_ptr<DeviceKit>, QString> DeviceKit::open(const QString &name)
{
    std::string deviceName = name.toStdString(); // Tango takes it by a non-const reference
    try {
        auto device = std::make_unique<Tango::DeviceProxy>(deviceName);
        // Set ahead of info(), so the class query below already runs under this limit.
        device->set_timeout_millis(static_cast<int>(CALL_TIMEOUT.count()));
        const std::string deviceClass = device->info().dev_class;
        // The other methods rely on this class's attribute and command names, so a device of
        // another class is turned away here.
        if (deviceClass != "EvalKit")
            return QStringLiteral("%1 is a device of class %2, not an EvalKit device served by evalkit-tango")
                .arg(name, QString::fromStdString(deviceClass));
        // The constructor is private, which std::make_unique could not call.
        return std::unique_ptr<DeviceKit>(new DeviceKit(name, std::move(device)));
    } catch (const Tango::DevFailed &e) {
        const TangoFailure failure = tangoFailure(e);
        if (failure.linkFailed)
            return QStringLiteral("the Tango device %1 does not answer (is its evalkit-tango running, and the name "
                                  "right?): %2").arg(name, failure.reason);
        return QStringLiteral("the Tango device %1 cannot be used: %2").arg(name, failure.reason);
    }
}

DeviceKit::DeviceKit(QString name, std::unique_ptr<Tango::DeviceProxy> device)
    : m_name(std::move(name)), m_device(std::move(device))
{
}

DeviceKit::~DeviceKit()
{
    // The lock must go while m_device still exists; members are destroyed only after this body. In
    // a destructor the virtual call runs this class's own version.
    unlockRun();
}

QString DeviceKit::failed(const Tango::DevFailed &failure)
{
    const TangoFailure seen = tangoFailure(failure);
    // Goes only from false to true: a later refusal replaces the reason but leaves the link marked
    // as lost.
    m_linkFailed = m_linkFailed || seen.linkFailed;
    m_refusal = seen.reason;
    return seen.reason;
}

void DeviceKit::waitWhileConnecting()
{
    const auto deadline = std::chrono::steady_clock::now() + CONNECTING_WAIT;
    for (;;) {
        const auto state = AttributeReads(*m_device, {"State"}).state();
        // A state that could not be read differs from INIT and so ends the wait as well. A Tango
        // exception from the read leaves the loop and is caught in identity().
        if (state != Tango::INIT || stopRequested() || std::chrono::steady_clock::now() >= deadline)
            return;
        pause(OFF_POLL);
    }
}

DeviceIdentity DeviceKit::identity()
{
    DeviceIdentity identity;
    try {
        waitWhileConnecting();
        AttributeReads reads(*m_device, {"PowerFirmware", "TecFirmware", "KitSerialNumber"});
        identity.powerVersion = reads.text("PowerFirmware").value_or(QString());
        // An empty text leaves tecVersion as it was constructed, instead of setting it to an empty
        // string.
        if (auto tec = reads.text("TecFirmware"); tec && !tec->isEmpty())
            identity.tecVersion = *tec;
        identity.kitSerial = reads.text("KitSerialNumber").value_or(QString());
    } catch (const Tango::DevFailed &e) {
        failed(e); // a kit it does not reach: the first quick status says so
    }
    return identity;
}

Kit::Status DeviceKit::quickStatus()
{
    try {
        AttributeReads reads(*m_device, STATUS_ATTRIBUTES);
        // A missing, zero or negative rate leaves the last good one in place, so
        // extraConfirmTime() never divides by zero.
        if (auto rate = reads.number("RampRate"); rate && *rate > 0)
            m_rampRateVPerS = rate;
        Status status = statusFromReadings(readingsOf(reads));
        // The read itself can succeed while the device has lost its kit; that counts as a lost
        // link too.
        m_linkFailed = m_linkFailed || status.portFailed;
        if (status.kit)
            markStaleTecSetPoint(reads, *status.kit);
        return status;
    } catch (const Tango::DevFailed &e) {
        failed(e);
        Status status;
        status.failedAt = Step::Query;
        // A reply the device refused is not a lost kit; a server that does not answer is.
        status.portFailed = m_linkFailed;
        status.reason = m_refusal;
        return status;
    }
}

Kit::Sent DeviceKit::send(const KitCommand &command)
{
    try {
        // Without a rate from an earlier status, extraConfirmTime() would allow no time for the
        // ramp. If this read throws, send() ends before anything is written.
        if (command.kind() == KitCommand::Kind::VBiasSetpoint && !m_rampRateVPerS)
            if (auto rate = AttributeReads(*m_device, {"RampRate"}).number("RampRate"); rate && *rate > 0)
                m_rampRateVPerS = rate;
        Tango::DeviceAttribute value = written(command);
        m_device->write_attribute(value);
        // Reached only when the write did not throw, so a refused set point does not make the
        // current one stale.
        if (command.kind() == KitCommand::Kind::TemperatureSetpoint)
            m_readingsSinceTecWrite = -1; // the next status's reading is the first one counted
        return Sent::Sent;
    } catch (const Tango::DevFailed &e) {
        failed(e);
        return m_linkFailed ? Sent::Failed : Sent::Refused;
    }
}

void DeviceKit::markStaleTecSetPoint(AttributeReads &reads, KitStatus &status)
{
    const std::optional<long long> readAt = reads.readAtMicroseconds("TemperatureSetpoint");
    // Statuses can come faster than the device reads its kit; one with an unchanged time stamp
    // brings no new reading and is not counted. The very first stamp is new but gives no interval
    // yet.
    const bool newReading = readAt && (!m_lastReadAtUs || *readAt > *m_lastReadAtUs);
    if (newReading && m_lastReadAtUs)
        m_readingIntervalUs = *readAt - *m_lastReadAtUs;
    // With FRESH_AFTER_READINGS at 2, a write sets the count to -1; the next status makes it 0,
    // the next new reading 1 and the one after that 2. The set point is stale until the count
    // reaches 2.
    if (m_readingsSinceTecWrite < 0)
        m_readingsSinceTecWrite = 0; // this reading may be from before the write
    else if (newReading && m_readingsSinceTecWrite < FRESH_AFTER_READINGS)
        ++m_readingsSinceTecWrite;
    // Kept when the attribute failed to read, so the next good stamp is still compared with the
    // last known one.
    if (readAt)
        m_lastReadAtUs = readAt;
    status.temperatureSetStale = m_readingsSinceTecWrite < FRESH_AFTER_READINGS;
}

std::chrono::milliseconds DeviceKit::extraConfirmTime(const KitCommand &command, const KitStatus &status) const
{
    // One reading more than the count needs, since the first after a write only moves it from -1
    // to 0. An interval of 1000000 µs gives 3 * 1000000 / 1000 = 3000 ms; while no interval is
    // known, the 500000 µs floor gives 1500 ms.
    if (command.kind() == KitCommand::Kind::TemperatureSetpoint) // the device's readings the answer waits for
        return std::chrono::milliseconds{(FRESH_AFTER_READINGS + 1) * std::max(m_readingIntervalUs, 500000LL) / 1000};
    if (command.kind() != KitCommand::Kind::VBiasSetpoint || !m_rampRateVPerS)
        return std::chrono::milliseconds{0};
    const auto from = reportedVBiasSet(status);
    if (!from)
        return std::chrono::milliseconds{0};
    // From 20 V to 25 V at 2 V/s takes 2.5 s, so 2500 ms. Rounding up keeps the wait from ending
    // before the ramp does.
    const double seconds = std::abs(command.value() - *from) / *m_rampRateVPerS;
    return std::chrono::milliseconds{static_cast<long long>(std::ceil(seconds * 1000.0))};
}

std::optional<QString> DeviceKit::otherCompensator()
{
    try {
        // A flag that could not be read counts as off. A failed call also ends in an empty result,
        // but failed() has recorded it by then.
        if (AttributeReads(*m_device, {"Compensation"}).flag("Compensation").value_or(false))
            return QStringLiteral("the device's own Compensation");
    } catch (const Tango::DevFailed &e) {
        failed(e);
    }
    return std::nullopt;
}

std::chrono::milliseconds DeviceKit::rampDownTime()
{
    AttributeReads reads(*m_device, {"VBiasSetpoint", "RampRate"});
    const auto setPoint = reads.number("VBiasSetpoint");
    const auto rate = reads.number("RampRate");
    // Without a usable set point or rate the ramp adds nothing, and ownSafeState() waits for its
    // bound alone. A Tango exception is left to that caller.
    if (!setPoint || !rate || *rate <= 0)
        return std::chrono::milliseconds{0};
    // The absolute value serves a negative set point as well: -30 V at 5 V/s gives 6000 ms.
    return std::chrono::milliseconds{static_cast<long long>(std::ceil(std::abs(*setPoint) / *rate * 1000.0))};
}

bool DeviceKit::safeStateReached()
{
    AttributeReads reads(*m_device, {"State", "BiasOn", "VBiasSetpoint"});
    const auto state = reads.state();
    if (!kitReached(state)) {
        // ownSafeState() tells a lost kit from a ramp still under way by this flag, and stops
        // waiting once it is set.
        m_linkFailed = true;
        m_refusal = QStringLiteral("the device lost its kit before it reached OFF");
        return false;
    }
    const auto setPoint = reads.number("VBiasSetpoint");
    // Each condition needs a value that was really read: an empty BiasOn is not equal to false.
    // Asking for quality VALID keeps out a set point still marked CHANGING.
    return *state == Tango::OFF && reads.flag("BiasOn") == false && setPoint
           && reads.quality("VBiasSetpoint") == Tango::ATTR_VALID && twoDecimals(*setPoint) == twoDecimals(0.0);
}

std::optional<Kit::SafeState> DeviceKit::ownSafeState(std::chrono::milliseconds bound)
{
    try {
        // The ramp time is read before Off is sent, while the set point is still the one the
        // device has to ramp down from.
        const auto deadline = std::chrono::steady_clock::now() + bound + rampDownTime();
        m_device->command_inout("Off");
        for (;;) {
            // Looked at before the stop request and the deadline, so a device that has reached OFF
            // is reported as such even when either has also come.
            if (safeStateReached())
                return SafeState::Reached;
            if (m_linkFailed)
                return SafeState::NotReached;
            if (stopRequested()) {
                m_refusal = QStringLiteral("the wait for the device's Off to reach OFF was cut short");
                return SafeState::NotReached;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                m_refusal = QStringLiteral("the device had not reached OFF after its Off within the time its "
                                           "ramp needs and %1 s more")
                                .arg(std::chrono::duration<double>(bound).count(), 0, 'f', 1);
                return SafeState::NotReached;
            }
            pause(OFF_POLL);
        }
    } catch (const Tango::DevFailed &e) {
        failed(e);
        return SafeState::Refused; // Off itself refused, or the link failed (linkFailed() tells)
    }
}

bool DeviceKit::databaseUsed() const { return m_device->is_dbase_used(); }

Kit::RunLock DeviceKit::lockRun()
{
    // The run may go on without a lock; the third value carries the caution to the caller.
    if (!databaseUsed())
        return {true, {},
                QStringLiteral("the device is reached without a database, so Tango cannot lock it: nothing stops "
                               "another client from writing during this run")};
    // Tango counts a client's locks: one run holds one.
    if (m_locked)
        return {true, {}, {}};
    try {
        m_device->lock();
        // Set only after lock() has returned, so unlockRun() never gives back a lock that was not
        // obtained.
        m_locked = true;
        return {true, {}, {}};
    } catch (const Tango::DevFailed &e) {
        return {false, failed(e), {}};
    }
}

void DeviceKit::unlockRun()
{
    if (!m_locked)
        return;
    // Cleared before the call, so a failed unlock is not tried again, for instance from the
    // destructor.
    m_locked = false;
    try {
        m_device->unlock();
    } catch (const Tango::DevFailed &e) {
        // The lock lapses by itself once this client stops renewing it.
        failed(e);
    }
}

Kit::Load DeviceKit::loadProfile(const QByteArray &json)
{
    try {
        Tango::DeviceData text;
        // Built from pointer and length, so the bytes go over unchanged even if they contain a
        // zero.
        std::string bytes(json.constData(), static_cast<std::size_t>(json.size()));
        text << bytes;
        m_device->command_inout("LoadCalibration", text);
        // Read back because the command returning without an exception does not show which profile
        // is in force.
        const QString shown = AttributeReads(*m_device, {"Calibration"}).text("Calibration").value_or(QString());
        // The device shows the profile in force by its model, as evalkit words it.
        const auto profile = parseSipmProfile(json);
        // Null when the JSON does not parse as a profile here; the check below then only asks that
        // the device shows some calibration.
        const auto *read = std::get_if<SipmProfile>(&profile);
        if (shown.startsWith(QLatin1String(CALIBRATION_NONE)) || shown.isEmpty()
            || (read && !shown.contains(sipmProfileModelText(*read, iv::TextStyle::Ascii))))
            return {false, QStringLiteral("the device took the profile, but its Calibration reads \"%1\"").arg(shown), {}};
        return {true, {}, shown};
    } catch (const Tango::DevFailed &e) {
        return {false, failed(e), {}};
    }
}
