/*
 * Takes requests from clients on any thread, checks them, and either changes the service's own
 * state or queues work for the port thread that start() creates. The queue, the ramp, the
 * compensation and the working snapshot snap are shared under mutex; readers get an immutable copy
 * under publishedMutex, so they never see a change half made. Where both locks are needed, mutex
 * is taken first. Methods that emit snapshotChanged release mutex before they do, because the slot
 * connected in the constructor takes it again on the emitting thread to publish.
 */
#include "kitservice.h"

#include "requestchecks.h"
#include "serviceshared.h"

#include <QDeadlineTimer>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The thread notices a stop within one port wait slice; a connection attempt
// that is opening a port may take a little longer.
constexpr std::chrono::milliseconds JOIN_BOUND{3000};

} // namespace

// Reports the first problem found, in the order of the checks, so a configuration with two faults
// shows the second once the first is corrected.
std::optional<QString> configProblem(const KitServiceConfig &config)
{
    if (!config.serialNumber.isEmpty() && !config.port.isEmpty())
        return QStringLiteral("Give either a USB serial number or a port, not both.");
    if (auto problem = pollPeriodProblem(config.pollPeriod))
        return problem;
    if (auto problem = compensationParamsProblem(config.compensation))
        return problem;
    if (auto problem = tempLossOffDelayProblem(config.tempLossOffDelay))
        return problem;
    return rampRateProblem(config.rampRate);
}

namespace {

// A configuration out of range still runs safely: no faster polling than
// the minimum, no faster ramp than the maximum.
KitServiceConfig withinLimits(KitServiceConfig config)
{
    using namespace KitServiceLimits;
    const Range rates = KitLimits::RAMP_RATE;
    config.pollPeriod = std::clamp(config.pollPeriod, MIN_POLL_PERIOD, MAX_POLL_PERIOD);
    // Retries have a floor but no ceiling: 50 ms becomes 100 ms, while an hour stays an hour.
    config.retryPeriod = std::max(config.retryPeriod, MIN_POLL_PERIOD);
    // NaN has to be caught first: every comparison with it is false, so std::clamp would hand it
    // back unchanged. It becomes the slowest rate.
    config.rampRate = std::isnan(config.rampRate) ? rates.min : std::clamp(config.rampRate, rates.min, rates.max);
    // An unusable delay is no interlock rather than one that trips at once.
    if (!TEMP_LOSS_OFF_DELAY.contains(config.tempLossOffDelay))
        config.tempLossOffDelay = 0.0;
    return config;
}

} // namespace

// The initialisers after config read the limited member, not the argument config_, so config must
// be declared before compensation and wantedSerial: members are initialised in the order of
// declaration. The poll period is handed on in seconds, 500 ms as 0.5.
KitService::Shared::Shared(KitService &owner_, KitServiceConfig config_)
    : owner(owner_), config(withinLimits(std::move(config_))),
      compensation(std::chrono::duration<double>(config.pollPeriod).count()), wantedSerial(config.serialNumber)
{
    ramp.setRate(config.rampRate);
    snap.rampRate = config.rampRate;
    tempLoss.setDelay(config.tempLossOffDelay);
    snap.tempLossOffDelay = config.tempLossOffDelay;
    snap.compensation.params = config.compensation;
    snap.reason = config.port.isEmpty() ? QStringLiteral("Looking for the kit.")
                                        : QStringLiteral("Opening %1.").arg(config.port);
}

KitService::KitService(KitServiceConfig config) : m_shared(std::make_unique<Shared>(*this, std::move(config)))
{
    {
        std::lock_guard lock(m_shared->mutex);
        // Publishes a first snapshot before anyone can call latest(), which would otherwise return
        // a null pointer that snapshot() dereferences.
        m_shared->publish();
    }
    // Connected first, so it runs before every observer's slot, on the
    // emitting thread: whoever hears of a change reads it.
    QObject::connect(this, &KitService::snapshotChanged, this, [s = m_shared.get()] {
        std::lock_guard lock(s->mutex);
        s->publish();
    }, Qt::DirectConnection);
}

// The caller holds mutex, since snap is copied here. The copy is made before publishedMutex is
// taken, so readers are kept waiting for the pointer's exchange and not for the copying. A client
// still holding an older snapshot keeps it unchanged.
void KitService::Shared::publish()
{
    auto made = std::make_shared<const KitSnapshot>(snap);
    std::lock_guard lock(publishedMutex);
    published = std::move(made);
}

KitService::~KitService()
{
    Shared &s = *m_shared;
    if (!s.thread)
        return;
    {
        std::lock_guard lock(s.mutex);
        // Set under mutex, so that a thread about to wait on wake cannot miss both the flag and
        // the notification.
        s.stopping = true;
    }
    s.wake.notify_all();
    // The bound decides when the warning is printed; the wait after it has no limit.
    if (!s.thread->wait(QDeadlineTimer(JOIN_BOUND))) {
        // Never destroy a running thread: it still uses the shared state.
        qWarning("kit service: the port thread did not end within %lld ms; waiting for it",
                 static_cast<long long>(JOIN_BOUND.count()));
        s.thread->wait();
    }
    std::lock_guard ended(s.ended);
}

// A second call does nothing, as the thread object stays once made. It is tested and set without a
// lock, so calls to start() must not overlap each other or the destructor.
void KitService::start()
{
    Shared &s = *m_shared;
    if (s.thread)
        return;
    s.thread.reset(QThread::create([&s] {
        s.run();
        // Taken after run() has returned, and by the destructor after its wait, so that the
        // thread's last writes come before the shared state is destroyed.
        std::lock_guard ended(s.ended);
    }));
    s.thread->start();
}

std::shared_ptr<const KitSnapshot> KitService::latest() const
{
    std::lock_guard lock(m_shared->publishedMutex);
    return m_shared->published;
}

KitSnapshot KitService::snapshot() const { return *latest(); }

// The caller holds mutex, as for the other helpers here that read or change snap, ramp or drive
// without locking.
std::optional<QString> KitService::Shared::refusedWhileUnreachable() const
{
    if (snap.link == KitSnapshot::Link::Connected)
        return std::nullopt;
    return QStringLiteral("The kit is not reachable: %1").arg(snap.reason);
}

bool KitService::Shared::tempOkBlocks() const
{
    // A kit without a reading yet counts as TempOK No, so the block also holds before the first
    // status.
    return config.biasRequiresTempOk && !(snap.status && snap.status->tempOk);
}

void KitService::Shared::startRamp(double target)
{
    ramp.setTarget(target);
    drive.targetKnown = true;
    // Without a known position the ramp counts as under way, since the distance is unknown. With
    // the position at 28.5, a target of 28.5 leaves ramping false and a target of 0 makes it true.
    drive.ramping = !ramp.position() || *ramp.position() != target;
    snap.vbiasTarget = target;
    snap.ramping = drive.ramping;
}

void KitService::Shared::holdRamp()
{
    drive.ramping = false;
    drive.offPending = false;
    ramp.hold();
    snap.ramping = false;
    // Comes after ramp.hold(), because shownTarget() reads the target the hold has left. Clearing
    // offPending above also gives up a way down to 0 V that was still to be carried out.
    snap.vbiasTarget = shownTarget();
}

double KitService::Shared::shownTarget() const
{
    return drive.targetKnown ? ramp.target() : std::numeric_limits<double>::quiet_NaN();
}

// The status is kept when the link is lost, so the last value tells the judgement that this
// temperature does not come from a connected kit.
TemperatureReading KitService::Shared::latestTemperature() const
{
    return {snap.status ? snap.status->temperature : std::nullopt, clockSeconds(readAt),
            snap.link != KitSnapshot::Link::Connected};
}

std::optional<double> KitService::Shared::targetInForce() const
{
    return drive.targetKnown ? std::optional(ramp.target()) : std::nullopt;
}

// What compensation makes of the latest reading now, without acting on it.
CompensationStep KitService::Shared::compensationNow() const
{
    // Uses judge() where compensate() uses feed(), so asking for a description does not count as
    // another reading.
    return compensation.judge(snap.compensation.params, latestTemperature(), clockSeconds(Clock::now()),
                              targetInForce());
}

void KitService::Shared::compensate()
{
    if (!snap.compensation.on)
        return;
    const CompensationStep step = compensation.feed(snap.compensation.params, latestTemperature(),
                                                    clockSeconds(Clock::now()), targetInForce());
    // Any other outcome leaves the ramp and its target alone; just the description changes.
    if (step.outcome == CompensationStep::Outcome::Follow) {
        drive.offPending = false;
        startRamp(step.target);
    }
    showCompensation(step);
}

void KitService::Shared::showCompensation(const CompensationStep &step)
{
    snap.compensation.doing = describeCompensation(snap.compensation.params, step);
    // Cleared first, so that a hold which has ended disappears from the snapshot. The last
    // accepted temperature is read only while a jump is held.
    snap.compensation.jumpHeldFrom.reset();
    if (compensation.jumpHeld())
        snap.compensation.jumpHeldFrom = compensation.lastAccepted()->celsius;
}

// Leaves the ramp as it is: a caller that wants the set point held calls holdRamp() as well, while
// setVBias() queues a new target instead.
void KitService::Shared::compensationOff()
{
    snap.compensation.on = false;
    snap.compensation.doing.clear();
    snap.compensation.jumpHeldFrom.reset();
    compensation.restart();
}

void KitService::Shared::updateBreakdown()
{
    const std::optional<double> t = snap.status ? snap.status->temperature : std::nullopt;
    // Must run again whenever the parameters or the temperature change, as the result is stored
    // and not worked out on reading.
    snap.breakdownVoltage = t && std::isfinite(*t) ? breakdownVoltage(snap.compensation.params, *t)
                                                   : std::numeric_limits<double>::quiet_NaN();
}

namespace {

// The same model, to the digits a value is kept with: Tango keeps a
// memorized number to 15 digits, and writes it back at the start and on Init.
bool sameModel(const CompensationParams &a, const CompensationParams &b)
{
    const auto same = [](double x, double y) {
        // The tolerance is relative, with a floor of 1e-12 for values below 1: at 28.5 it is
        // 2.85e-11, at 0.02 it is 1e-12. The overvoltage is not compared, so changing it keeps the
        // loaded profile.
        return std::abs(x - y) <= 1e-12 * std::max({1.0, std::abs(x), std::abs(y)});
    };
    return same(a.breakdownRef, b.breakdownRef) && same(a.referenceTemp, b.referenceTemp) &&
           same(a.k1VPerK, b.k1VPerK) && same(a.k2VPerK2, b.k2VPerK2);
}

} // namespace

// The one way in for every change of compensation. An empty on leaves it on or off as it was, true
// and false switch it, and anew restarts the judgement even if it was on already. All checks come
// before the first write to snap, so a refusal changes nothing.
std::optional<QString> KitService::Shared::changeCompensation(const ParamsChange &change, std::optional<bool> on,
                                                              bool anew, const SipmProfile *profile)
{
    {
        std::lock_guard lock(mutex);
        const QString switchingOn = QStringLiteral("Switching temperature compensation on");
        if (on == true)
            if (auto problem = riseAfterInterlockProblem(snap, switchingOn))
                return problem;
        if (profile) {
            // The kit this device serves: the one connected, else the one it looks for.
            const QString kit = snap.kitSerialNumber.isEmpty() ? config.serialNumber : snap.kitSerialNumber;
            if (auto why = sipmProfileKitMismatch(*profile, kit, false))
                return QStringLiteral("The profile %1.").arg(*why);
        }
        // Edited as a copy, which also keeps the old model at hand for the comparison below.
        CompensationParams params = snap.compensation.params;
        change(params);
        if (auto problem = compensationParamsProblem(params))
            return problem;
        const bool was = snap.compensation.on;
        if (profile)
            snap.compensation.profile = *profile;
        else if (!sameModel(params, snap.compensation.params)) {
            // A model of the client's own: the profile's range is not its.
            snap.compensation.profile.reset();
            params.calibratedRange.reset();
        }
        // Stored only after sameModel() has compared old and new, and before updateBreakdown() and
        // compensationNow(), which read the parameters from snap.
        snap.compensation.params = params;
        updateBreakdown();
        // An empty on is not equal to false, so a plain change of parameters goes on to the next
        // branch.
        if (on == false) {
            if (was) {
                // Off leaves the set point where it is: a step on its way still lands.
                compensationOff();
                holdRamp();
                snap.setPointSettling = drive.stepInFlight;
            }
        } else if (on || was) {
            // Setting a new overvoltage or model while on does not ask for a restart, so a jump
            // being held stays held.
            if (!was || anew)
                compensation.restart();
            snap.compensation.on = true;
            showCompensation(compensationNow());
            // The service's thread acts on it, in order with the writes before.
            enqueue({ServiceRequest::Kind::Compensate, std::nullopt, 0.0});
        }
    }
    emit owner.snapshotChanged();
    return std::nullopt;
}

void KitService::Shared::enqueue(ServiceRequest request)
{
    queue.push_back(std::move(request));
    wake.notify_all();
}

// The range is checked before locking, and the position is known to exist before it is
// dereferenced.
std::optional<QString> KitService::setVBias(double volts)
{
    if (auto problem = setPointProblem(QStringLiteral("VBias set point"), volts, KitLimits::VBIAS, QStringLiteral("V")))
        return problem;
    Shared &s = *m_shared;
    std::lock_guard lock(s.mutex);
    if (auto problem = s.refusedWhileUnreachable())
        return problem;
    if (!s.ramp.position())
        return QStringLiteral("The kit reports no VBias set point that reads as a number, so the ramp has no start.");
    // Rises are measured from the ramp's position, not its target: with the position at 28.0 V and
    // TempOK No, 27.5 is accepted and 28.5 refused when biasRequiresTempOk is set.
    if (volts > *s.ramp.position() && s.tempOkBlocks())
        return QStringLiteral("TempOK is No: the VBias set point may not rise until the temperature is in range.");
    if (volts > *s.ramp.position())
        if (auto problem = riseAfterInterlockProblem(s.snap, QStringLiteral("Raising the VBias set point")))
            return problem;
    s.compensationOff();
    s.enqueue({ServiceRequest::Kind::Retarget, std::nullopt, volts});
    s.publish(); // compensation is off from now on, for every reader
    return std::nullopt;
}

std::optional<QString> KitService::Shared::queueCommand(const KitCommand &command)
{
    std::lock_guard lock(mutex);
    if (auto problem = refusedWhileUnreachable())
        return problem;
    // Only switching on is held back; switching the bias supply off passes whatever TempOK says.
    if (command.kind() == KitCommand::Kind::BiasSupply && command.on() && tempOkBlocks())
        return QStringLiteral("TempOK is No: the bias supply stays off until the temperature is in range.");
    enqueue({ServiceRequest::Kind::Command, command, 0.0});
    return std::nullopt;
}

std::optional<QString> KitService::setTemperature(double celsius)
{
    if (auto problem = setPointProblem(QStringLiteral("temperature set point"), celsius, KitLimits::TEMPERATURE,
                                       QString::fromUtf8("\u00B0C")))
        return problem;
    return m_shared->queueCommand(KitCommand::setTemperature(celsius));
}

std::optional<QString> KitService::setBiasOn(bool on) { return m_shared->queueCommand(KitCommand::biasSupply(on)); }

std::optional<QString> KitService::setAmpsOn(bool on) { return m_shared->queueCommand(KitCommand::ampsSupply(on)); }

std::optional<QString> KitService::setDarkMode(bool on) { return m_shared->queueCommand(KitCommand::darkMode(on)); }

std::optional<QString> KitService::setTempLossOffDelay(double seconds)
{
    if (auto problem = tempLossOffDelayProblem(seconds))
        return problem;
    {
        std::lock_guard lock(m_shared->mutex);
        // The watch and the snapshot change under one lock, so the delay shown is the one in
        // force.
        m_shared->tempLoss.setDelay(seconds);
        m_shared->snap.tempLossOffDelay = seconds;
    }
    emit snapshotChanged();
    return std::nullopt;
}

std::optional<QString> KitService::setRampRate(double voltsPerSecond)
{
    if (auto problem = rampRateProblem(voltsPerSecond))
        return problem;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->ramp.setRate(voltsPerSecond);
        m_shared->snap.rampRate = voltsPerSecond;
    }
    emit snapshotChanged();
    return std::nullopt;
}

std::optional<QString> KitService::setCompensation(bool on)
{
    // Passing on as anew too is what makes On while already on restart the judgement.
    return m_shared->changeCompensation([](CompensationParams &) {}, on, on);
}

std::optional<QString> KitService::setCompensationParams(const CompensationParams &params)
{
    // Replaces the whole set, overvoltage included. If the model differs from the one in force,
    // changeCompensation() drops the profile and its calibrated range.
    return m_shared->changeCompensation([&](CompensationParams &p) { p = params; }, std::nullopt);
}

std::optional<QString> KitService::setOvervoltage(double volts)
{
    return m_shared->changeCompensation([volts](CompensationParams &p) { p.overvoltage = volts; }, true);
}

std::optional<QString> KitService::loadProfile(const QByteArray &json)
{
    // A client's text is held while it is read, and its name shown to every
    // client: a calibration is a few kB.
    if (json.size() > SipmProfileLimits::MAX_TEXT_BYTES)
        return QStringLiteral("The text is %1 bytes, more than the %2 (64 kB) a calibration may have here.")
            .arg(json.size())
            .arg(SipmProfileLimits::MAX_TEXT_BYTES);
    auto parsed = parseSipmProfile(json);
    // The reader's reasons follow the file's name ("cal.json has no vbd_V");
    // here the text is their subject. A sentence of its own is said as
    // every reader says it.
    if (const auto *why = std::get_if<QString>(&parsed)) {
        if (isSipmProfileSentence(*why))
            return *why;
        // A reason such as "its vbd_V is missing" loses its first four characters and becomes "The
        // text's vbd_V is missing."; "has no vbd_V" becomes "The text has no vbd_V."
        return why->startsWith(QLatin1String("its ")) ? QStringLiteral("The text's %1.").arg(why->mid(4))
                                                      : QStringLiteral("The text %1.").arg(*why);
    }
    const SipmProfile &profile = std::get<SipmProfile>(parsed);
    // The profile lives in parsed until this call returns, and the snapshot keeps a copy of it.
    return m_shared->changeCompensation([&](CompensationParams &p) { applySipmProfile(profile, p); }, std::nullopt,
                                        false, &profile);
}

void KitService::stopRamp()
{
    Shared &s = *m_shared;
    {
        std::lock_guard lock(s.mutex);
        // Retargets asked before the hold are overtaken by it.
        std::deque<ServiceRequest> kept;
        // Queued Off and Compensate requests are dropped along with the retargets; kit commands
        // stay, in their order.
        for (auto &request : s.queue)
            if (request.kind == ServiceRequest::Kind::Command)
                kept.push_back(std::move(request));
        s.queue.swap(kept);
        s.compensationOff();
        s.holdRamp();
        // A step already sent cannot be called back, so the set point is shown as settling until
        // it is confirmed.
        s.snap.setPointSettling = s.drive.stepInFlight;
    }
    emit snapshotChanged();
}

void KitService::off()
{
    Shared &s = *m_shared;
    {
        std::lock_guard lock(s.mutex);
        s.compensationOff();
        if (s.snap.link == KitSnapshot::Link::Connected) {
            // Queued behind earlier writes, so a bias supply command asked for before it cannot
            // take effect after it.
            s.enqueue({ServiceRequest::Kind::Off, std::nullopt, 0.0});
        } else {
            // Carried out from the set point the kit reports when it is back.
            s.drive.offPending = true;
            s.startRamp(0.0);
        }
    }
    emit snapshotChanged();
}

void KitService::reconnect()
{
    Shared &s = *m_shared;
    {
        std::lock_guard lock(s.mutex);
        s.reconnectAsked = true;
        // Set here and not left to the thread, so that writes are refused from this moment with
        // this reason: "The kit is not reachable: Connecting again as asked."
        s.snap.link = KitSnapshot::Link::Connecting;
        s.snap.reason = QStringLiteral("Connecting again as asked.");
    }
    s.wake.notify_all();
    emit snapshotChanged();
}
