// The service's own thread: the only user of the kit's port.

#include "commandconfirmation.h"
#include "kitports.h"
#include "kitsession.h"
#include "openfailure.h"
#include "rampstep.h"
#include "serviceshared.h"

#include <cmath>
#include <limits>

namespace {

using Clock = std::chrono::steady_clock;

// The kit takes a command at once; a later reading within this bound confirms it.
constexpr std::chrono::milliseconds CONFIRM_BOUND{2000};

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

// A set point the ramp can start from: the kit may report one that does not
// read as a number, or "nan".
std::optional<double> rampStart(std::optional<double> reported)
{
    return reported && std::isfinite(*reported) ? reported : std::nullopt;
}

} // namespace

void KitService::Shared::run()
{
    KitSession session;
    session.port().setStopFlag(&stopping);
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
        wake.wait_for(lock, config.retryPeriod, [this] { return stopping || reconnectAsked; });
    }
    session.close();
}

void KitService::Shared::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex);
    wake.wait_for(lock, duration, [this] { return stopping.load(); });
}

void KitService::Shared::changed() { emit owner.snapshotChanged(); }

void KitService::Shared::failAttempt(const QString &reason)
{
    {
        std::lock_guard lock(mutex);
        if (reconnectAsked)
            return; // the next attempt starts at once
        snap.link = KitSnapshot::Link::Lost;
        snap.reason = QStringLiteral("%1 Trying again every %2 s.").arg(reason).arg(seconds(config.retryPeriod));
    }
    changed();
}

bool KitService::Shared::connect(KitSession &session)
{
    QString wanted;
    {
        std::lock_guard lock(mutex);
        reconnectAsked = false;
        wanted = wantedSerial;
    }
    auto enumerate = [this] { return config.enumerate ? config.enumerate() : systemPorts(); };
    PortPick pick{config.port, QString()};
    if (config.port.isEmpty()) {
        auto found = pickKitPort(enumerate(), wanted);
        if (const QString *why = std::get_if<QString>(&found)) {
            failAttempt(*why);
            return false;
        }
        pick = std::get<PortPick>(found);
    }

    portPath = pick.path;
    if (!session.open(pick.path)) {
        const LinePort &port = session.port();
        const QString why = describeOpenFailure(observeOpenFailure(pick.path, port.openError(), port.openErrorText()));
        session.close();
        failAttempt(why);
        return false;
    }
    const Identification id = session.identify();
    if (!id.connected) {
        session.close();
        failAttempt(id.neverQuiet ? QStringLiteral("The device on %1 keeps sending without being asked, which the kit "
                                                   "never does.").arg(pick.path)
                                  : QStringLiteral("The kit on %1 did not identify itself.").arg(pick.path));
        return false;
    }
    const KitSession::Status first = session.quickStatus();
    if (!first.ok() || !first.kit) {
        const QString why = lossReason(pick.path, first, session.portFailed());
        session.close();
        failAttempt(why);
        return false;
    }

    // Listing the ports costs tens of milliseconds: for a fixed port only
    // once it answered.
    if (!config.port.isEmpty())
        pick.serialNumber = serialNumberAt(enumerate(), config.port);
    {
        std::lock_guard lock(mutex);
        if (wantedSerial.isEmpty() && config.port.isEmpty())
            wantedSerial = pick.serialNumber; // the same kit on every later attempt
        if (!reconnectAsked) {
            snap.link = KitSnapshot::Link::Connected;
            snap.reason.clear();
        }
        snap.portName = pick.path;
        snap.kitSerialNumber = pick.serialNumber;
        snap.powerFirmware = id.powerVersion.value_or(QString());
        snap.tecFirmware = id.tecVersion.value_or(QString());

        // Nothing is sent again: the ramp goes on from the set point the kit reports.
        ramp.position = rampStart(first.kit->vbiasSet);
        ramp.lastStepAt = Clock::now();
        if (!ramp.position) {
            if (ramp.ramping)
                snap.writeProblem = QStringLiteral(
                    "The kit reports no VBias set point that reads as a number; the ramp stopped.");
            ramp.ramping = false;
            ramp.offPending = false;
            ramp.target = std::numeric_limits<double>::quiet_NaN();
        } else if (!ramp.ramping) {
            ramp.target = *ramp.position;
        } else {
            ramp.ramping = *ramp.position != ramp.target;
        }
    }
    publishReading(*first.kit);
    return true;
}

void KitService::Shared::serve(KitSession &session)
{
    auto nextPoll = Clock::now() + config.pollPeriod;
    for (;;) {
        std::optional<ServiceRequest> request;
        {
            std::unique_lock lock(mutex);
            wake.wait_until(lock, nextPoll, [this] { return stopping || reconnectAsked || !queue.empty(); });
            if (stopping)
                return;
            if (reconnectAsked) {
                lock.unlock();
                dropQueue(QStringLiteral("a reconnection was asked"));
                return;
            }
            if (!queue.empty()) {
                request = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (request) {
            if (!serveRequest(session, *request))
                return;
            continue;
        }
        if (!tick(session))
            return;
        nextPoll += config.pollPeriod;
        const auto now = Clock::now();
        if (nextPoll < now)
            nextPoll = now + config.pollPeriod;
    }
}

bool KitService::Shared::serveRequest(KitSession &session, const ServiceRequest &request)
{
    switch (request.kind) {
    case ServiceRequest::Kind::Command: {
        const KitCommand &command = *request.command;
        if (command.kind() == KitCommand::Kind::BiasSupply) {
            std::lock_guard lock(mutex);
            ramp.offPending = false; // a later switch overrides the end of off()
        }
        return sendConfirmed(session, command, false);
    }
    case ServiceRequest::Kind::Retarget: {
        {
            std::lock_guard lock(mutex);
            ramp.offPending = false;
            startRamp(request.volts);
        }
        changed();
        return true;
    }
    case ServiceRequest::Kind::Off: {
        {
            std::lock_guard lock(mutex);
            ramp.offPending = true;
            startRamp(0.0);
        }
        changed();
        return finishOff(session);
    }
    }
    return true;
}

bool KitService::Shared::tick(KitSession &session)
{
    std::optional<double> step;
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        // Without a set point reported by the kit the ramp has nothing to move from.
        const bool moving = ramp.ramping && ramp.position;
        if (moving && *ramp.position == ramp.target) {
            ramp.ramping = false;
        } else if (moving && ramp.target > *ramp.position && tempOkBlocks()) {
            ramp.lastStepAt = now; // held: no allowance builds up meanwhile
        } else if (moving) {
            const double next = rampStep(*ramp.position, ramp.target, ramp.rate * seconds(now - ramp.lastStepAt));
            if (next != *ramp.position) {
                step = next;
                ramp.lastStepAt = now;
            }
        }
    }
    const bool linked = step ? sendConfirmed(session, KitCommand::setVBias(*step), true) : pollOnce(session);
    return linked && finishOff(session);
}

bool KitService::Shared::finishOff(KitSession &session)
{
    {
        std::lock_guard lock(mutex);
        if (!ramp.offPending || ramp.ramping || ramp.position != 0.0)
            return true;
        ramp.offPending = false;
        if (!(snap.status && snap.status->biasOn))
            return true;
    }
    return sendConfirmed(session, KitCommand::biasSupply(false), false);
}

bool KitService::Shared::pollOnce(KitSession &session)
{
    const KitSession::Status status = session.quickStatus();
    if (!status.ok() || !status.kit) {
        if (!stopping)
            loseLink(session, lossReason(portPath, status, session.portFailed()));
        return false;
    }
    publishReading(*status.kit);
    return true;
}

bool KitService::Shared::sendConfirmed(KitSession &session, const KitCommand &command, bool rampStep)
{
    const Confirmation result = sendAndConfirm(session, command, CONFIRM_BOUND);
    if (result.outcome == Confirmation::Outcome::LinkFailed) {
        if (stopping)
            return false;
        {
            std::lock_guard lock(mutex);
            snap.writeProblem = QStringLiteral("The link was lost while the %1 was sent.").arg(command.asked());
        }
        loseLink(session, lossReason(portPath, result.failure, session.portFailed()));
        return false;
    }
    const KitStatus &last = *result.last;
    {
        std::lock_guard lock(mutex);
        const bool taken = result.outcome == Confirmation::Outcome::Confirmed;
        if (!taken)
            snap.writeProblem = QStringLiteral("The kit did not take the %1: it reports the %2.")
                                    .arg(command.asked(), command.reported(last));
        if (rampStep) {
            ramp.position = taken ? std::optional<double>(command.value()) : rampStart(last.vbiasSet);
            if (!taken) {
                // A kit that refuses a step is not driven further.
                ramp.ramping = false;
                ramp.offPending = false;
            }
            if (ramp.ramping && ramp.position == ramp.target)
                ramp.ramping = false;
            if (!ramp.ramping && ramp.position)
                ramp.target = *ramp.position; // reached, or held meanwhile by stopRamp()
        }
    }
    publishReading(last);
    return true;
}

void KitService::Shared::publishReading(const KitStatus &status)
{
    {
        std::lock_guard lock(mutex);
        snap.status = status;
        snap.readAt = std::chrono::system_clock::now();
        ++snap.sequence;
        if (status.biasOn && !status.tempOk) {
            if (!snap.tempNotOkSince)
                snap.tempNotOkSince = Clock::now();
        } else {
            snap.tempNotOkSince.reset();
        }
        snap.ramping = ramp.ramping;
        snap.vbiasTarget = ramp.target;
    }
    changed();
}

void KitService::Shared::dropQueue(const QString &why)
{
    std::lock_guard lock(mutex);
    int dropped = 0;
    for (const auto &request : queue) {
        if (request.kind == ServiceRequest::Kind::Off) {
            // The safe state is carried out once the kit is back.
            ramp.offPending = true;
            ramp.ramping = true;
            ramp.target = 0.0;
        } else {
            ++dropped;
        }
    }
    queue.clear();
    if (dropped > 0)
        snap.writeProblem = QStringLiteral("%1 write(s) did not reach the kit: %2.").arg(dropped).arg(why);
    snap.ramping = ramp.ramping;
    snap.vbiasTarget = ramp.target;
}

void KitService::Shared::loseLink(KitSession &session, const QString &reason)
{
    session.close();
    dropQueue(QStringLiteral("the link was lost"));
    {
        std::lock_guard lock(mutex);
        ramp.position.reset();
        snap.tempNotOkSince.reset();
        if (!reconnectAsked) {
            snap.link = KitSnapshot::Link::Lost;
            snap.reason =
                QStringLiteral("%1 Trying again every %2 s.").arg(reason).arg(seconds(config.retryPeriod));
        }
    }
    changed();
}
