// The service's own thread: the only user of the kit's port.

#include "link/commandconfirmation.h"
#include "kitports.h"
#include "link/kitsession.h"
#include "link/openfailure.h"
#include "serviceshared.h"

#include <QTime>
#include <cmath>
#include <limits>

namespace {

using Clock = std::chrono::steady_clock;

// The port's failure is asked first, because a dead port also makes a step of the reading fail and
// is the better reason. Whatever matches no named step ends as "stopped answering".
QString lossReason(const QString &port, const KitSession::Status &status, bool portFailed)
{
    using Step = KitSession::Step;
    if (portFailed || status.portFailed)
        return QStringLiteral("The port %1 failed (unplugged, or its other end closed).").arg(port);
    if (status.failedAt == Step::StatusLine)
        return QStringLiteral("The kit on %1 sent no usable status line.").arg(port);
    if (status.failedAt == Step::TecLine)
        return QStringLiteral("The kit on %1 sent no usable TEC line.").arg(port);
    if (status.failedAt == Step::TecValues)
        return QStringLiteral("The kit on %1 sent a TEC line without its values.").arg(port);
    if (status.failedAt == Step::Drain)
        return QStringLiteral("The device on %1 keeps sending without being asked, which the kit never does.").arg(port);
    return QStringLiteral("The kit on %1 stopped answering.").arg(port);
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The interlock's count is the one clients see: since when TempOK has been No
// with the bias supply on, on the ramp's clock (clockSeconds).
std::optional<Clock::time_point> tempNotOkSince(const TempLossWatch &watch)
{
    const std::optional<double> since = watch.since();
    if (!since)
        return std::nullopt;
    // The watch counts in seconds as a double, while clients get a time point, so the value is
    // cast back to the clock's own ticks.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*since)));
}

} // namespace

// The thread's main loop: connect, serve until the link ends, close, connect again. Only a failed
// attempt waits out the retry period; after a link that was served the next attempt starts at
// once.
void KitService::Shared::run()
{
    KitSession session;
    session.setStopFlag(&stopping);
    // The session's pauses run through waitFor(), so a stop cuts them short. waitFor() takes the
    // lock, so a session call that may pause must not be made while holding it.
    session.setPause([this](std::chrono::milliseconds duration) { waitFor(duration); });
    session.tolerateStrayLines([this](const QByteArray &line) {
        qWarning("kit service: the kit on %s sent a line out of turn (\"%s\"): a late answer, or not the one awaited; "
                 "further ones pass without a word", qPrintable(portPath),
                 qPrintable(QString::fromUtf8(line.trimmed().left(60))));
    });
    while (!stopping) {
        if (connect(session)) {
            serve(session);
            session.close();
            continue;
        }
        std::unique_lock lock(mutex);
        // The condition is checked before waiting too, so a reconnection asked during the failed
        // attempt is not slept over. The flag stays set here; pickPort() clears it.
        wake.wait_for(lock, config.retryPeriod, [this] { return stopping || reconnectAsked; });
    }
    session.close();
}

void KitService::Shared::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex);
    // Only stopping ends the pause early. Other wake-ups, such as one for a new request, go back
    // to waiting for the rest of the time.
    wake.wait_for(lock, duration, [this] { return stopping.load(); });
}

// Runs on the service's thread. The callers here have let go of the lock first, so a slot called
// directly may take it.
void KitService::Shared::changed() { emit owner.snapshotChanged(); }

void KitService::Shared::failAttempt(const QString &reason)
{
    {
        std::lock_guard lock(mutex);
        // This leaves the whole function, so changed() is skipped as well.
        if (reconnectAsked)
            return; // the next attempt starts at once
        snap.link = KitSnapshot::Link::Lost;
        snap.reason = QStringLiteral("%1 Trying again every %2 s.").arg(reason).arg(seconds(config.retryPeriod));
    }
    changed();
}

// One attempt: the port picked and opened, the kit identified and read once.
bool KitService::Shared::connect(KitSession &session)
{
    const std::optional<PortPick> pick = pickPort();
    if (!pick || !openPort(session, pick->path))
        return false;
    const Identification id = session.identify();
    if (!id.connected) {
        // run() closes the session only after serve(), so every failed attempt closes it itself.
        session.close();
        failAttempt(id.neverQuiet ? QStringLiteral("The device on %1 keeps sending without being asked, which the kit "
                                                   "never does.").arg(pick->path)
                                  : QStringLiteral("The kit on %1 did not identify itself.").arg(pick->path));
        return false;
    }
    const KitSession::Status first = session.quickStatus();
    // A good status without a kit reading fails too, since the reading is used below.
    if (!first.ok() || !first.kit) {
        // The reason is put together before close(), while the session still holds the failed
        // link.
        const QString why = lossReason(pick->path, first, session.linkFailed());
        session.close();
        failAttempt(why);
        return false;
    }
    // Listing the ports costs tens of milliseconds: for a fixed port only
    // once it answered.
    const QString serialNumber =
        config.port.isEmpty() ? pick->serialNumber : serialNumberAt(enumeratePorts(), config.port);
    {
        std::lock_guard lock(mutex);
        if (wantedSerial.isEmpty() && config.port.isEmpty())
            wantedSerial = serialNumber; // the same kit on every later attempt
        // A reconnection asked since pickPort() is not covered by a "Connected"; serve() finds the
        // flag on its first turn and returns.
        if (!reconnectAsked) {
            snap.link = KitSnapshot::Link::Connected;
            snap.reason.clear();
        }
        snap.portName = pick->path;
        snap.kitSerialNumber = serialNumber;
        snap.powerFirmware = id.powerVersion.value_or(QString());
        snap.tecFirmware = id.tecVersion.value_or(QString());
        // This comes before publishReading(), which may start a ramp of its own (the interlock)
        // and publishes the drive's state. That call stands outside this block because it takes
        // the lock itself.
        resumeRampAt(first.kit->vbiasSet);
    }
    publishReading(*first.kit);
    return true;
}

QList<PortEntry> KitService::Shared::enumeratePorts() const
{
    return config.enumerate ? config.enumerate() : systemPorts();
}

// The fixed port, or the kit found among the ports (the one seen before, if
// any); empty, the attempt failed.
std::optional<PortPick> KitService::Shared::pickPort()
{
    QString wanted;
    {
        std::lock_guard lock(mutex);
        // Cleared at the start of the attempt and not at its end, so a reconnection asked while
        // the attempt runs is still seen.
        reconnectAsked = false;
        wanted = wantedSerial;
    }
    // A fixed port is taken without a look at the list; connect() fills in its serial number
    // later.
    if (!config.port.isEmpty())
        return PortPick{config.port, QString()};
    auto found = pickKitPort(enumeratePorts(), wanted);
    // A string in the result is the reason no port was picked.
    if (const QString *why = std::get_if<QString>(&found)) {
        failAttempt(*why);
        return std::nullopt;
    }
    return std::get<PortPick>(found);
}

bool KitService::Shared::openPort(KitSession &session, const QString &path)
{
    // Set before opening, so a stray line reported during this attempt names the right port.
    portPath = path;
    if (session.open(path))
        return true;
    const LinePort &port = session.port();
    // The port belongs to the session, so its error is read before close().
    const QString why = describeOpenFailure(observeOpenFailure(path, port.openError(), port.openErrorText()));
    session.close();
    failAttempt(why);
    return false;
}

// Under the lock, on (re)connecting. Nothing is sent again: the ramp goes on
// from the set point the kit reports.
void KitService::Shared::resumeRampAt(std::optional<double> setPointVolts)
{
    // Three cases follow. Without a usable set point the ramp and a pending Off both end. An idle
    // ramp holds where the kit is. A ramp under way keeps its target and goes on only if there is
    // still a way to go.
    ramp.setPosition(setPointVolts);
    if (!ramp.position()) {
        if (drive.ramping)
            snap.writeProblem =
                QStringLiteral("The kit reports no VBias set point that reads as a number; the ramp stopped.");
        drive.ramping = false;
        drive.offPending = false;
        drive.targetKnown = false;
    } else if (!drive.ramping) {
        ramp.hold();
        drive.targetKnown = true;
    } else {
        // If an Off was pending and the kit already stands at 0 V, ramping ends here and
        // finishOff() switches the supply off after the next poll.
        drive.ramping = ramp.moving();
    }
}

// Each turn does at most one thing, in this order: stop, reconnect, a ramp step, a client's
// request, a poll. Returning means this link is finished, and run() closes the session and decides
// what comes next.
void KitService::Shared::serve(KitSession &session)
{
    const RampSender send = kitRampSender(session, KitLimits::CONFIRM_BOUND);
    // connect() has just read the kit, so the first poll is a full period away.
    auto nextPoll = Clock::now() + config.pollPeriod;
    for (;;) {
        std::optional<ServiceRequest> request;
        std::optional<double> step;
        Clock::time_point now;
        {
            std::unique_lock lock(mutex);
            // The ramp steps on its own tick, between polls.
            const auto wakeAt = std::min(nextPoll, rampWakeAt(Clock::now()));
            // With no step to come rampWakeAt() gives time_point::max(), and the next poll alone
            // sets the wait.
            wake.wait_until(lock, wakeAt, [this] { return stopping || reconnectAsked || !queue.empty(); });
            if (stopping)
                return;
            if (reconnectAsked) {
                // dropQueue() takes the same lock, which cannot be taken twice by one thread.
                lock.unlock();
                dropQueue(QStringLiteral("a reconnection was asked"));
                return;
            }
            // A step that is due goes first: writes from other clients,
            // however many, never hold the ramp (or the way down of off()) back.
            now = Clock::now();
            step = dueStep(now);
            // With a step due, the request stays at the front of the queue and is taken on a later
            // turn, so the order asked is kept.
            if (!step && !queue.empty()) {
                request = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (request) {
            if (!serveRequest(session, *request))
                return;
            continue;
        }
        if (step) {
            if (!sendStep(session, send, *step, now))
                return;
            continue;
        }
        // Woken for a ramp tick that gave no step: nothing to do until the poll is due.
        if (Clock::now() < nextPoll)
            continue;
        // finishOff() is asked after a poll too, because a pending Off may have no step left to
        // send, as after a reconnection at 0 V.
        if (!pollOnce(session) || !finishOff(session))
            return;
        // Polls keep a fixed beat and missed ones are not made up. With a period of 500 ms, a poll
        // due at 1000 ms that ends at 1200 is followed by one at 1500; if it ends at 1700, the
        // next is at 2200.
        nextPoll += config.pollPeriod;
        const auto after = Clock::now();
        if (nextPoll < after)
            nextPoll = after + config.pollPeriod;
    }
}

bool KitService::Shared::rampMayStep() const
{
    // A ramp held (by TempOK) waits for a reading that lets it go on.
    const bool blocked = ramp.position() && ramp.target() > *ramp.position() && tempOkBlocks();
    // Only a rise can be blocked. While TempOK blocks, 30 V towards 40 V waits, but 30 V towards 0
    // V goes on, so the way down of an Off is not held up. drive.ramping stays true during the
    // wait, so the ramp continues by itself later.
    return drive.ramping && ramp.moving() && !blocked;
}

Clock::time_point KitService::Shared::rampWakeAt(Clock::time_point now) const
{
    const auto wake = rampMayStep() ? ramp.nextWake(now) : std::nullopt;
    return wake.value_or(Clock::time_point::max());
}

std::optional<double> KitService::Shared::dueStep(Clock::time_point now)
{
    if (!rampMayStep())
        return std::nullopt;
    const auto step = ramp.stepDue(now);
    // Marked under the same lock that chose the step, so other threads never see it chosen but not
    // in flight. The caller must send it: sendStep() clears the mark.
    drive.stepInFlight = step.has_value();
    return step;
}

// Returns false when the link is gone or the thread is stopping. A command the kit did not take
// still returns true, and serving goes on.
bool KitService::Shared::serveRequest(KitSession &session, const ServiceRequest &request)
{
    switch (request.kind) {
    case ServiceRequest::Kind::Command: {
        // A request of this kind must carry a command; it is used without a check.
        const KitCommand &command = *request.command;
        if (command.kind() == KitCommand::Kind::BiasSupply) {
            std::lock_guard lock(mutex);
            drive.offPending = false; // a later switch overrides the end of off()
            if (command.on())
                snap.interlock.clear(); // switched on again by hand
        }
        return sendConfirmed(session, command);
    }
    // Only the target changes here. The steps towards it go out from serve(), one per turn.
    case ServiceRequest::Kind::Retarget: {
        {
            std::lock_guard lock(mutex);
            // A new target cancels an earlier off(); left pending, it would switch the supply off
            // when the set point next came to rest at 0 V.
            drive.offPending = false;
            startRamp(request.volts);
        }
        changed();
        return true;
    }
    case ServiceRequest::Kind::Off: {
        {
            std::lock_guard lock(mutex);
            drive.offPending = true;
            startRamp(0.0);
        }
        changed();
        // This covers a set point that is already at 0 V. Otherwise finishOff() does nothing yet,
        // and sendStep() asks it again after each step.
        return finishOff(session);
    }
    case ServiceRequest::Kind::Compensate: {
        {
            std::lock_guard lock(mutex);
            compensate();
        }
        changed();
        return true;
    }
    }
    return true;
}

bool KitService::Shared::sendStep(KitSession &session, const RampSender &send, double volts,
                                  Clock::time_point sentAt)
{
    // Sent without the lock, so a client may hold or change the ramp while the answer is awaited.
    // That is why drive.ramping is looked at again below.
    const RampStepResult result = send(volts);
    const KitCommand command = KitCommand::setVBias(volts);
    {
        std::lock_guard lock(mutex);
        // Recorded before the cases below, since they judge by the ramp's new position whether it
        // has arrived.
        ramp.record(volts, result, sentAt);
        drive.stepInFlight = false;
        snap.setPointSettling = false;
        if (result.outcome == RampStepResult::Outcome::LinkFailed
            || result.outcome == RampStepResult::Outcome::Aborted) {
            // A step cut off by the thread's own end is not shown as a lost link.
            if (!stopping)
                snap.writeProblem = QStringLiteral("The link was lost while the %1 was sent.").arg(command.asked());
        } else if (result.outcome == RampStepResult::Outcome::NotTaken) {
            // The read-back rule (RampStepResult): a kit that still reports
            // another set point, or whose reply could not be used, did not
            // take the step, and is not driven further. The next poll shows
            // where it holds (or that the link is gone).
            snap.writeProblem = result.last ? QStringLiteral("The kit did not take the %1: it reports the %2.")
                                                  .arg(command.asked(), command.reported(*result.last))
                                            : QStringLiteral("The kit did not confirm the %1: its status reply "
                                                             "could not be used.")
                                                  .arg(command.asked());
            holdRamp();
        } else if (!drive.ramping) {
            holdRamp(); // held meanwhile by stopRamp(): where this step landed
        } else if (!ramp.moving()) {
            // Besides ending the ramp, this lets finishOff() below act when the target was 0 V.
            drive.ramping = false; // reached
        }
    }
    // Asked again outside the block, because loseLink() takes the lock itself.
    if (result.outcome == RampStepResult::Outcome::LinkFailed || result.outcome == RampStepResult::Outcome::Aborted) {
        if (!stopping)
            loseLink(session, lossReason(portPath, result.failure, session.linkFailed()));
        return false;
    }
    // Published also when the step was not taken, so clients see where the kit holds. It goes
    // before finishOff(), which decides by the latest biasOn.
    if (result.last)
        publishReading(*result.last);
    return finishOff(session);
}

bool KitService::Shared::finishOff(KitSession &session)
{
    {
        std::lock_guard lock(mutex);
        // True here means nothing to do for now. An unknown position compares unequal to 0.0, so
        // after a lost link the Off waits until the kit has reported its set point again.
        if (!drive.offPending || drive.ramping || ramp.position() != 0.0)
            return true;
        // Cleared before sending, so the Off goes out once; a kit that does not take it is
        // reported by sendConfirmed() and not asked again from here.
        drive.offPending = false;
        if (!(snap.status && snap.status->biasOn))
            return true;
    }
    // Sent after the lock is released, since sendConfirmed() waits for the kit and then takes the
    // lock.
    return sendConfirmed(session, KitCommand::biasSupply(false));
}

bool KitService::Shared::pollOnce(KitSession &session)
{
    const KitSession::Status status = session.quickStatus();
    if (!status.ok() || !status.kit) {
        // The stop flag cuts a reading short, so a failure while stopping says nothing about the
        // kit.
        if (!stopping)
            loseLink(session, lossReason(portPath, status, session.linkFailed()));
        return false;
    }
    publishReading(*status.kit);
    return true;
}

// True means that the link still works, not that the kit took the command. A refusal is told
// through snap.writeProblem.
bool KitService::Shared::sendConfirmed(KitSession &session, const KitCommand &command)
{
    const RampStepResult result = sendAndConfirm(session, command, KitLimits::CONFIRM_BOUND);
    if (result.outcome == RampStepResult::Outcome::LinkFailed || result.outcome == RampStepResult::Outcome::Aborted) {
        if (stopping)
            return false;
        {
            std::lock_guard lock(mutex);
            snap.writeProblem = QStringLiteral("The link was lost while the %1 was sent.").arg(command.asked());
        }
        loseLink(session, lossReason(portPath, result.failure, session.linkFailed()));
        return false;
    }
    if (!result.last) { // not taken, by the read-back rule: the next poll shows where the kit holds
        std::lock_guard lock(mutex);
        snap.writeProblem = QStringLiteral("The kit did not confirm the %1: its status reply could not be used.")
                                .arg(command.asked());
        return true;
    }
    const KitStatus &last = *result.last;
    {
        std::lock_guard lock(mutex);
        const bool taken = result.outcome == RampStepResult::Outcome::Confirmed;
        if (!taken)
            snap.writeProblem = QStringLiteral("The kit did not take the %1: it reports the %2.")
                                    .arg(command.asked(), command.reported(last));
    }
    // Published whether taken or not. The changed() in it also announces the problem noted above.
    publishReading(last);
    return true;
}

// Readings from connecting, polling, ramp steps and confirmed commands all come through here. The
// order matters: the status is stored first, compensation may then move the target, and the
// interlock comes last, so its Off wins over both.
void KitService::Shared::publishReading(const KitStatus &status)
{
    {
        std::lock_guard lock(mutex);
        snap.status = status;
        snap.readAt = std::chrono::system_clock::now();
        // The snapshot gets the time of day for clients, while this one is on the steady clock, so
        // setting the system's clock does not change a reading's age.
        readAt = Clock::now();
        updateBreakdown();
        compensate();
        ++snap.sequence;
        // Asked at every reading, even with an Off pending, so the watch's count misses none. The
        // pending Off is checked only afterwards and keeps the interlock from starting a second
        // one.
        const bool offDue = tempLoss.due(status, clockSeconds(Clock::now()));
        snap.tempNotOkSince = tempNotOkSince(tempLoss);
        if (offDue && !drive.offPending) {
            // The interlock: the safe state, as off() makes it. Nothing switches the bias back on.
            compensationOff();
            // Compensation is switched off before this, so that it does not set a new target over
            // the way down to 0 V. The supply itself goes off later, in finishOff().
            drive.offPending = true;
            startRamp(0.0);
            snap.interlock = QStringLiteral("At %1 the TempOK interlock carried out Off: TempOK had been No for %2 s "
                                            "with the bias supply on.")
                                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                                 .arg(tempLoss.delay());
        }
        // Copied last, to include what compensation or the interlock has just changed.
        snap.ramping = drive.ramping;
        snap.vbiasTarget = shownTarget();
    }
    changed();
}

// Empties the queue without losing an Off. For a queue of a command, a compensation, an Off and a
// new target, the Off stays pending with its ramp to 0 V, the compensation is passed over, and 2
// writes are reported as dropped.
void KitService::Shared::dropQueue(const QString &why)
{
    std::lock_guard lock(mutex);
    int dropped = 0;
    for (const auto &request : queue) {
        if (request.kind == ServiceRequest::Kind::Off) {
            // The safe state is carried out once the kit is back.
            drive.offPending = true;
            startRamp(0.0);
        } else if (request.kind != ServiceRequest::Kind::Compensate) { // evaluated again at the next reading
            ++dropped;
        }
    }
    queue.clear();
    if (dropped > 0)
        snap.writeProblem = QStringLiteral("%1 write(s) did not reach the kit: %2.").arg(dropped).arg(why);
    snap.ramping = drive.ramping;
    snap.vbiasTarget = shownTarget();
}

// Takes the lock more than once, so it must be called without it. It leaves drive.ramping and the
// pending Off alone: resumeRampAt() needs them to go on after the next connection.
void KitService::Shared::loseLink(KitSession &session, const QString &reason)
{
    session.close();
    dropQueue(QStringLiteral("the link was lost"));
    {
        std::lock_guard lock(mutex);
        // Where the kit stands is unknown from now on; the next connection sets the position from
        // what the kit reports.
        ramp.setPosition(std::nullopt);
        // The time without readings does not count towards the interlock's delay; its count starts
        // anew with the next link.
        tempLoss.reset();
        snap.tempNotOkSince = tempNotOkSince(tempLoss);
        if (!reconnectAsked) {
            snap.link = KitSnapshot::Link::Lost;
            snap.reason =
                QStringLiteral("%1 Trying again every %2 s.").arg(reason).arg(seconds(config.retryPeriod));
        }
        // Worked out after the changes above, so the text is not one left over from the last
        // reading.
        if (snap.compensation.on)
            snap.compensation.doing = describeCompensation(snap.compensation.params, compensationNow());
    }
    changed();
}
