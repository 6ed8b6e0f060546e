#pragma once
// A kit served by an evalkit-tango device, reached with Tango's C++ client:
// the quick status is one read of the device's attributes, a command one
// write, the safe state the device's Off, a run's hold the device's lock.
// Every call is bounded by CALL_TIMEOUT; nothing is retried.

#include "link/devicebackend.h"
#include "link/kit.h"
#include "attributereads.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace Tango {
class DeviceProxy;
class DevFailed;
}

class DeviceKit : public Kit {
public:
    // A call the server does not answer within this fails as a lost link.
    static constexpr std::chrono::milliseconds CALL_TIMEOUT{3000};
    // How often ownSafeState() looks whether the device has reached OFF, and
    // identity() whether it still connects.
    static constexpr std::chrono::milliseconds OFF_POLL{200};
    // A device that has just started (state INIT) connects to its kit within
    // this; identity() waits that long for it.
    static constexpr std::chrono::milliseconds CONNECTING_WAIT{10000};
    // Readings of its kit the device makes after a TEC set point write
    // before one is taken as its answer (see m_readingsSinceTecWrite).
    static constexpr int FRESH_AFTER_READINGS = 2;

    // The device by the name given (through TANGO_HOST, or a full
    // tango://host:port/a/b/c#dbase=no), once it answers as an EvalKit
    // device; else the sentence why not.
    static std::variant<std::unique_ptr<DeviceKit>, QString> open(const QString &name);
    ~DeviceKit() override;

    // The firmware and serial number the device reports of its kit, once it
    // has connected to it (a server just started), or as far as it reports
    // them (a kit it does not reach: the first quick status says so).
    DeviceIdentity identity();

    QString linkName() const override { return m_name; }
    Status quickStatus() override;
    Sent send(const KitCommand &command) override;
    bool linkFailed() const override { return m_linkFailed; }
    QString refusal() const override { return m_refusal; }
    std::chrono::milliseconds extraConfirmTime(const KitCommand &command, const KitStatus &status) const override;
    std::optional<QString> otherCompensator() override;
    // The device's Off, then its state read until OFF, for the time the
    // device's ramp needs from its set point to 0 V at its RampRate and
    // `bound` more.
    std::optional<SafeState> ownSafeState(std::chrono::milliseconds bound) override;
    RunLock lockRun() override;
    void unlockRun() override;
    Load loadProfile(const QByteArray &json) override;

private:
    DeviceKit(QString name, std::unique_ptr<Tango::DeviceProxy> device);

    // Records a failed call: a refusal's reason, or a lost link. Returns the reason.
    QString failed(const Tango::DevFailed &failure);
    // Whether the device, after its Off, holds the safe state: OFF, the bias
    // supply off and its set point confirmed at 0 V.
    bool safeStateReached();
    // The time the device's ramp needs from its set point to 0 V.
    std::chrono::milliseconds rampDownTime();
    // While the device is still connecting to its kit (INIT), for at most CONNECTING_WAIT.
    void waitWhileConnecting();
    bool databaseUsed() const;
    // Counts the device's readings of its kit since the last TEC set point
    // write, by their time stamps, and marks a status read before its answer.
    void markStaleTecSetPoint(AttributeReads &reads, KitStatus &status);

    QString m_name;
    std::unique_ptr<Tango::DeviceProxy> m_device;
    bool m_linkFailed = false;
    QString m_refusal;
    std::optional<double> m_rampRateVPerS; // the device's RampRate at the last quick status
    bool m_locked = false;
    // After a TEC set point is written: readings of the kit the device has
    // made since, and when the last one was made (the device's clock). The
    // first reading after the write may be older than it, and so may the
    // next, which was under way; the one after that is the kit's answer.
    int m_readingsSinceTecWrite = FRESH_AFTER_READINGS;
    std::optional<long long> m_lastReadAtUs;
    long long m_readingIntervalUs = 0; // between the device's last two readings of its kit
};
