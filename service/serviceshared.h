#pragma once
// What the service's thread and its clients share, guarded by one lock. The
// lock is held only to read or change these values, never across port traffic
// or a wait for the kit.

#include "link/biasramp.h"
#include "link/compensationrunner.h"
#include "link/kitcommand.h"
#include "kitports.h"
#include "link/rampdriver.h"
#include "link/templosswatch.h"
#include "kitservice.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KitSession;

// A client's write, in the order asked.
struct ServiceRequest {
    enum class Kind { Command, Retarget, Off, Compensate };
    Kind kind;
    std::optional<KitCommand> command; // Kind::Command
    double volts = 0.0;                // Kind::Retarget
};

// What the service adds to the one ramp (ramp below): whether it drives
// towards a target, and what it still owes a client.
struct RampDrive {
    bool ramping = false;      // driving towards the ramp's target (kept while the link is lost)
    bool offPending = false;   // off(): switch the bias supply off once the set point is at 0 V
    bool targetKnown = false;  // the ramp's target means something (the kit reported a set point, or a client asked)
    bool stepInFlight = false; // a step went out and its confirmation has not come back
};

struct KitService::Shared {
    using Clock = BiasRamp::Clock;

    Shared(KitService &owner, KitServiceConfig config);

    // Runs on the service's thread: connect, serve, retry, until stopping.
    void run();
    // Publishes snap as the latest snapshot; under the lock. Every
    // snapshotChanged does it first (the service connects it before any
    // observer), so no change is announced before it can be read.
    void publish();

    // --- on the service's thread ---
    bool connect(KitSession &session);
    QList<PortEntry> enumeratePorts() const;
    std::optional<PortPick> pickPort();
    bool openPort(KitSession &session, const QString &path);
    void resumeRampAt(std::optional<double> setPointVolts);
    void serve(KitSession &session);
    bool serveRequest(KitSession &session, const ServiceRequest &request);
    bool sendStep(KitSession &session, const RampSender &send, double volts, Clock::time_point sentAt);
    bool finishOff(KitSession &session);
    bool sendConfirmed(KitSession &session, const KitCommand &command);
    void publishReading(const KitStatus &status);
    bool pollOnce(KitSession &session);
    void loseLink(KitSession &session, const QString &reason);
    void failAttempt(const QString &reason);
    void dropQueue(const QString &why);
    void waitFor(std::chrono::milliseconds duration);
    void changed();

    // --- any thread, under the lock ---
    std::optional<QString> refusedWhileUnreachable() const;
    bool tempOkBlocks() const;
    void startRamp(double target);
    void holdRamp();
    TemperatureReading latestTemperature() const;
    std::optional<double> targetInForce() const;
    CompensationStep compensationNow() const;
    void compensate();
    void compensationOff();
    void updateBreakdown();
    // Changes the parameters as change says (under the lock, so writes from
    // several clients do not undo each other) and switches on or off. With a
    // profile, change is its model and the profile becomes the one in force;
    // without, a change to the model ends the profile in force.
    using ParamsChange = std::function<void(CompensationParams &)>;
    // `anew`: switched on by a client, even while on (ends a hold after a jump).
    std::optional<QString> changeCompensation(const ParamsChange &change, std::optional<bool> on,
                                              bool anew = false, const SipmProfile *profile = nullptr);
    void showCompensation(const CompensationStep &step);
    double shownTarget() const;
    bool rampMayStep() const;
    // When the ramp wants the thread back (time_point::max(): not before a request).
    Clock::time_point rampWakeAt(Clock::time_point now) const;
    std::optional<double> dueStep(Clock::time_point now);
    void enqueue(ServiceRequest request);
    std::optional<QString> queueCommand(const KitCommand &command);

    KitService &owner;
    const KitServiceConfig config;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::atomic_bool stopping{false}; // the thread's end; cuts every wait on the port
    bool reconnectAsked = false;
    std::deque<ServiceRequest> queue;
    KitSnapshot snap; // the working copy; clients read what publish() made of it
    mutable std::mutex publishedMutex; // taken after mutex, never before; held only to copy the pointer
    std::shared_ptr<const KitSnapshot> published;
    BiasRamp ramp{KitLimits::RAMP_RATE_DEFAULT}; // its position: the set point in force, empty until the kit reported one
    RampDrive drive;
    TempLossWatch tempLoss; // the interlock, fed by every reading
    CompensationRunner compensation; // fed every reading while compensation is on
    Clock::time_point readAt; // when snap.status was read
    QString wantedSerial; // the serial number to look for; learnt at the first connection when none was given

    QString portPath; // the port the thread has open, as it was named to open it; the thread's own

    std::unique_ptr<QThread> thread;
    std::mutex ended; // taken last by the thread, so a join is visible to ThreadSanitizer
};
