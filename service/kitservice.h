#pragma once
// One kit, owned by one service: a thread of its own opens the kit (by its
// USB serial number, or a fixed port path), identifies both boards and polls
// the quick status every poll period. Clients on any thread read the latest
// reading from a snapshot and never touch the port; their writes go through
// one queue, in order, each confirmed by a later reading. The bias set point
// moves only by the one ramp (link/rampdriver.h), on the ramp's own tick
// between polls, each step confirmed before the next. A lost link is a
// fault, retried every few seconds, not an end: once the kit is back nothing
// is sent again (writes still queued at the loss are dropped, and
// writeProblem says so), and a ramp goes on towards its target from the set
// point the kit reports.

#include "link/compensation.h"
#include "link/discovery.h"
#include "link/kitlimits.h"
#include "link/kitstatus.h"
#include "link/sipmprofile.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

struct KitServiceConfig {
    QString serialNumber; // the bridge's USB serial number; empty: the only kit candidate found
    QString port;         // a port path instead of the serial number (tests: the simulator's pty)
    std::chrono::milliseconds pollPeriod{500};
    double rampRate = KitLimits::RAMP_RATE_DEFAULT; // V/s
    bool biasRequiresTempOk = false;
    PortEnumerator enumerate;                   // empty: the system's ports
    CompensationParams compensation;            // the parameters to start with (compensation starts off)
    // The interlock: Off once TempOK has been No this long (s) with the bias
    // supply on; 0: never.
    double tempLossOffDelay = 0.0;
    std::chrono::milliseconds retryPeriod{3000}; // between attempts while the kit is not reachable
};

namespace KitServiceLimits { // the ramp's rates: KitLimits::RAMP_RATE
inline constexpr std::chrono::milliseconds MIN_POLL_PERIOD{100};
inline constexpr std::chrono::milliseconds MAX_POLL_PERIOD{60000};
inline constexpr Range TEMP_LOSS_OFF_DELAY{0.0, 86400.0}; // s
} // namespace KitServiceLimits

// Why a configuration cannot run as given (a rate or period out of range, a
// serial number and a port both given), as a sentence; empty when it can. A
// service made from such a configuration anyway clamps the rate and periods
// into their ranges and takes the port.
std::optional<QString> configProblem(const KitServiceConfig &config);

// Temperature compensation as the service runs it: while on, every reading
// gives the ramp a new target Vbd(T) + Vov when it moved by the dead-band.
struct CompensationState {
    bool on = false;
    CompensationParams params;
    QString doing; // what it does, as compensationStep says: "following: …" or "holding … : why"; empty while off
    // While a jump of the reading holds the set point: the last temperature
    // accepted (°C), which the readings must come back to, unless a client
    // switches compensation on again. Empty otherwise.
    std::optional<double> jumpHeldFrom;
    // The SiPM profile whose model params holds (loadProfile); empty before
    // one is loaded and once a model parameter is changed another way.
    std::optional<SipmProfile> profile;
};

struct KitSnapshot { // one consistent reading of the service's state; published immutable (KitService::latest)
    enum class Link { Connecting, Connected, Lost };
    Link link = Link::Connecting;
    QString reason;                  // why Connecting or Lost, as a sentence; empty while Connected
    std::optional<KitStatus> status; // the latest reading; empty until the first one (kept while Lost)
    std::chrono::system_clock::time_point readAt; // when status was read
    QString powerFirmware, tecFirmware, kitSerialNumber, portName;
    // Where the ramp goes, or the set point it holds; NaN until the kit reported one.
    double vbiasTarget = std::numeric_limits<double>::quiet_NaN();
    bool ramping = false;     // the ramp (or the way down of off()) is under way
    // Stopped while a step was on its way: the set point may still move
    // until the kit has confirmed where it holds.
    bool setPointSettling = false;
    double rampRate = KitLimits::RAMP_RATE_DEFAULT; // V/s
    // Since when TempOK has been No while the bias supply is on: the TempOK
    // interlock's own count (TempLossWatch), which the ALARM state reads too.
    std::optional<std::chrono::steady_clock::time_point> tempNotOkSince;
    double tempLossOffDelay = 0.0; // s, the interlock's; 0: off
    // Why and when the interlock carried out Off, as a sentence; empty until
    // it does, and again once the bias supply is switched on.
    QString interlock;
    CompensationState compensation;
    // Vbd(T) at the latest temperature read, with the parameters in force; NaN without one.
    double breakdownVoltage = std::numeric_limits<double>::quiet_NaN();
    quint64 sequence = 0; // +1 per reading, so an observer can tell a new one
    // The last write that did not reach the kit or that the kit did not take,
    // as a sentence ("The kit did not take the bias supply on: it reports the
    // bias supply off."); empty until one fails.
    QString writeProblem;
};

class KitService : public QObject { // runs the port on a thread of its own
    Q_OBJECT
public:
    explicit KitService(KitServiceConfig config);
    ~KitService() override; // stops the thread and joins it, bounded; the port closes
    KitService(const KitService &) = delete;
    KitService &operator=(const KitService &) = delete;

    void start();
    // Any thread; never touches the port. The latest snapshot, shared and
    // immutable: taking it copies a pointer, so a client may take one per
    // request and read every attribute from it. A new one is published with
    // each snapshotChanged, before the observers hear of it.
    std::shared_ptr<const KitSnapshot> latest() const;
    KitSnapshot snapshot() const; // a copy of latest()

    // Any thread; each returns at once. A refused request returns the reason
    // as a sentence, and nothing is sent; an accepted one is queued behind
    // the earlier ones and confirmed by a later reading (a failure shows in
    // the snapshot's writeProblem). While the kit is not reachable, writes
    // to the kit are refused; setRampRate is not.
    // Retargets the ramp and switches compensation off. With
    // biasRequiresTempOk, a rise is refused while TempOK is No, and a ramp
    // under way does not rise meanwhile.
    std::optional<QString> setVBias(double volts);
    std::optional<QString> setTemperature(double celsius);
    std::optional<QString> setBiasOn(bool on); // On refused while TempOK is No, with biasRequiresTempOk
    std::optional<QString> setAmpsOn(bool on);
    std::optional<QString> setDarkMode(bool on);
    std::optional<QString> setRampRate(double voltsPerSecond); // the service's own, nothing is sent
    // The interlock's delay (s, 0: never); the service's own, nothing is sent.
    std::optional<QString> setTempLossOffDelay(double seconds);

    // Temperature compensation, the service's own (accepted while the kit is
    // not reachable; it holds meanwhile). It moves the set point through the
    // ramp and never switches the bias supply on. Switching it off holds the
    // set point where it is; setVBias, stopRamp and off switch it off too.
    // Switching it on while on ends a hold after a jump: the temperature
    // is taken as it reads now. While TempOK is No after the interlock's
    // Off, switching it on (setOvervoltage too) is refused, as is a
    // setVBias above the set point in force.
    std::optional<QString> setCompensation(bool on);
    std::optional<QString> setCompensationParams(const CompensationParams &params);
    // The overvoltage to hold, and compensation on.
    std::optional<QString> setOvervoltage(double volts);
    // A calibration file's text (the SiPM profile): its model becomes
    // compensation's in one change, so no reader sees half of it, and the
    // profile is the one in force; the overvoltage, the ceiling and on or off
    // stay as they are. Checked as every program checks a profile
    // (link/sipmprofile.h), and one made on another kit is refused naming
    // both serial numbers; a refused text changes nothing.
    std::optional<QString> loadProfile(const QByteArray &json);

    // Holds the bias set point where the ramp is now (and ends a way down of
    // off(), and compensation).
    void stopRamp();
    // The safe state, accepted in any state (a kit not reachable too: it is
    // carried out once the kit is back): ramp the bias set point to 0 V at
    // the rate, then switch the bias supply off.
    void off();
    // Closes the port and starts looking for the kit again at once.
    void reconnect();

signals:
    // After every reading and every change of state, on the service's thread
    // (or on the caller's, for setRampRate, stopRamp, off and reconnect);
    // observers call latest() or snapshot().
    void snapshotChanged();

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};
