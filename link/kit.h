#pragma once
// A kit as every evalkit command sees it, whichever way it is reached: one
// quick status, one operator command sent, a pause cut short by the stop
// request, and the few things a kit served by a device has besides. Two
// backends implement it: the port session (KitSession) and the Tango device
// (the device backend, a plugin that the evalkit-tango package installs).
// The sweep engine, the confirmed ramp, the compensation runner and the way
// back see only this.

#include "kitcommand.h"
#include "kitstatus.h"
#include "quickstatus.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

class Kit {
public:
    // Where a quick status exchange stopped. A device's reading that fails
    // stops at Query.
    enum class Step { None, Drain, Query, StatusLine, TecLine, TecValues, ThirdLine };

    struct Status {
        Step failedAt = Step::None;
        // The link itself failed (a hang-up, a write that did not go out, a
        // server that no longer answers, a kit lost behind the device), as
        // opposed to a reply that was missing or could not be used.
        bool portFailed = false;
        // A backend's own words for a failed exchange ("the device reads
        // FAULT: ..."), said in place of the step's; empty for the port.
        QString reason;
        // Set once the status and TEC lines are read: a display draws what
        // came before a TEC value that fails.
        std::optional<QuickStatus> status;
        std::optional<KitStatus> kit; // set when the whole exchange succeeded
        bool ok() const { return failedAt == Step::None; }
    };

    // What sending a command came to.
    enum class Sent {
        Sent,    // it went out; the read-back tells whether it was taken
        Failed,  // it did not go out: the link failed (linkFailed()) or the write failed
        Refused, // the far end refused it (a device's own checks, access control, a lock
                 // held by another client): refusal() quotes its reason, nothing retried
    };

    // A run's hold on the kit against other writers (a device's lock).
    struct RunLock {
        bool held = false;   // false: refused, reason says why (exit as a refusal)
        QString reason;      // the far end's own words when refused
        QString note;        // said once when held without protection: "nothing stops another client ..."
    };

    // What loading a profile into the kit came to.
    struct Load {
        bool loaded = false;
        QString reason; // when not: the far end's own words, or why this kit cannot
        QString shown;  // when loaded: what the kit shows of the profile in force
    };

    using Pause = std::function<void(std::chrono::milliseconds)>;

    virtual ~Kit() = default;

    // The port's or the device's name, as rows' "#" lines and messages give it.
    virtual QString linkName() const = 0;

    virtual Status quickStatus() = 0;
    virtual Sent send(const KitCommand &command) = 0;
    // Whether the link has failed since it was opened: the one rule for
    // telling a lost link from a bad reply.
    virtual bool linkFailed() const = 0;
    // The reason of the last send that came back Refused, as the far end gave it.
    virtual QString refusal() const { return {}; }

    // Time a taken command may need on top of the confirmation bound before
    // the read-back shows it (a device ramps each set point at its own rate).
    virtual std::chrono::milliseconds extraConfirmTime(const KitCommand &, const KitStatus &) const
    {
        return std::chrono::milliseconds{0};
    }

    // Another compensator that already moves this kit's bias (a device's own
    // Compensation): its name for the refusal, or empty.
    virtual std::optional<QString> otherCompensator() { return std::nullopt; }

    // The kit's own way to its safe state (a device's Off, waited for until
    // its state reads OFF), or empty when the caller ramps down itself.
    // Refused (the far end would not) and NotReached (taken, but not
    // there within the bound) give their reason in refusal().
    enum class SafeState { Reached, NotReached, Refused };
    virtual std::optional<SafeState> ownSafeState(std::chrono::milliseconds) { return std::nullopt; }

    // A run's hold against other writers, released by unlockRun() on every ending.
    virtual RunLock lockRun() { return {true, {}, {}}; }
    virtual void unlockRun() {}

    // A profile loaded into the kit's own compensation and read back.
    virtual Load loadProfile(const QByteArray &) { return {false, QStringLiteral("only a kit served by a device keeps a profile"), {}}; }

    // Pauses after a command; cut short by the program's stop request. The
    // default sleeps.
    void setPause(Pause pause) { m_pause = std::move(pause); }
    void pause(std::chrono::milliseconds duration) { m_pause(duration); }

    // The flag that cuts an exchange short (the program's stop request, or
    // the abort of a second Ctrl-C); a backend looks at it in every wait.
    void setStopFlag(const std::atomic_bool *stop)
    {
        m_stop = stop;
        stopFlagChanged(stop);
    }
    // The stop flag is set: an exchange that fails now was cut short on purpose.
    bool stopRequested() const { return m_stop && m_stop->load(); }

protected:
    Kit() : m_pause([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }) {}
    // For a backend whose waits look at the flag themselves (the port's reads).
    virtual void stopFlagChanged(const std::atomic_bool *) {}

private:
    Pause m_pause;
    const std::atomic_bool *m_stop = nullptr;
};
