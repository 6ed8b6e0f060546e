#pragma once
// What the service's thread and its clients share, guarded by one lock. The
// lock is held only to read or change these values, never across port traffic
// or a wait for the kit.

#include "kitcommand.h"
#include "kitservice.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class KitSession;

// A client's write, in the order asked.
struct ServiceRequest {
    enum class Kind { Command, Retarget, Off };
    Kind kind;
    std::optional<KitCommand> command; // Kind::Command
    double volts = 0.0;                // Kind::Retarget
};

// The bias ramp as the service drives it.
struct RampState {
    std::optional<double> position; // the set point in force; empty until the kit has reported one
    double target = 0.0;
    bool ramping = false;
    bool offPending = false; // off(): switch the bias supply off once the ramp is at 0 V
    double rate = 1.0;
    std::chrono::steady_clock::time_point lastStepAt; // the time the next step's allowance counts from
};

struct KitService::Shared {
    using Clock = std::chrono::steady_clock;

    Shared(KitService &owner, KitServiceConfig config);

    // Runs on the service's thread: connect, serve, retry, until stopping.
    void run();

    // --- on the service's thread ---
    bool connect(KitSession &session);
    void serve(KitSession &session);
    bool serveRequest(KitSession &session, const ServiceRequest &request);
    bool tick(KitSession &session);
    bool finishOff(KitSession &session);
    bool sendConfirmed(KitSession &session, const KitCommand &command, bool rampStep);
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
    void enqueue(ServiceRequest request);
    std::optional<QString> queueCommand(const KitCommand &command);

    KitService &owner;
    const KitServiceConfig config;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::atomic_bool stopping{false}; // the thread's end; cuts every wait on the port
    bool reconnectAsked = false;
    std::deque<ServiceRequest> queue;
    KitSnapshot snap;
    RampState ramp;
    QString wantedSerial; // the serial number to look for; learnt at the first connection when none was given

    QString portPath; // the port the thread has open, as it was named to open it; the thread's own

    std::unique_ptr<QThread> thread;
    std::mutex ended; // taken last by the thread, so a join is visible to ThreadSanitizer
};
