#pragma once
// A simulated evaluation kit on a pseudo-terminal. The panel opens slavePath()
// with QSerialPort exactly as it would open the kit's USB bridge; the kit
// answers on the master side in its own thread. SimKit owns the parts and
// runs that thread: the pseudo-terminal and its pacing (SimPty), the protocol
// (KitProtocol), the physics (KitPhysics), the faults (FaultScenario), the
// ammeter's socket (AmmeterServer), the flood (Flood) and the record of
// commands (CommandRecord).
//
// Locking: one mutex, m_mutex, guards every part but the flood (which has
// its own thread and atomics). The parts take no lock of their own, so a
// command's record, the faults it meets and its effect on the physics are
// seen together: a test that has seen a command recorded and takes the lock
// sees it answered too (unless a reply delay is set).

#include "ammeterserver.h"
#include "commandrecord.h"
#include "darkcurrent.h"
#include "faultscenario.h"
#include "flood.h"
#include "kitphysics.h"
#include "kitprotocol.h"
#include "simclock.h"
#include "simpty.h"
#include "tempokrule.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class SimKit {
public:
    SimKit();
    ~SimKit();
    SimKit(const SimKit &) = delete;
    SimKit &operator=(const SimKit &) = delete;

    const std::string &slavePath() const { return m_pty.slavePath(); }

    // Kit state a test can set.
    void setLowPower(bool on);
    void setAutoMode(bool on);
    void setSetpoints(double vbiasSet, double setTemperature);
    // The TEC's time constant: how fast the temperature closes on the set
    // point, at most TEC_MAX_RATE.
    void setThermalTimeConstant(double seconds);
    // The temperature at its set point at once, as on a kit that has been
    // cooling for long before a program comes to it: TempOK after its 5 s.
    void settleTemperature();
    // The temperature the TEC reaches drifts by this much a minute (the room
    // warming, a heat load changing), so the measured temperature keeps
    // moving while the TEC works against it. 0: no drift.
    void setTemperatureDrift(double kelvinPerMinute);
    // The SiPM's own lag behind the measured temperature (time constant).
    void setSipmLag(double seconds);
    void setSipm(const SipmModel &model);
    SipmModel sipm();
    KitState state();

    // The picoammeter in series with the SiPM: the dark current at the kit's
    // bias and SiPM temperature of this moment, with Gaussian noise of
    // `relative` of the reading plus `absolute` amperes (0, 0: none).
    void setAmmeterNoise(double relative, double absolute, unsigned seed = std::random_device{}());
    void setAmmeterOffset(double amperes);
    double ammeterReading();
    // Serves one reading ("1.234567e-07\n", in amperes) to each client that
    // connects to a Unix socket at socketPath, from the kit's own thread;
    // false with *problem when the socket cannot be made. The socket goes
    // with the kit.
    bool serveAmmeter(const std::string &socketPath, std::string *problem);

    // Faults. All are switched through this API, never through the protocol.
    void setSilent(Board board, bool silent);
    void setReplyDelay(std::chrono::milliseconds delay);
    void setStatusFieldCount(int count); // 13 normally; 11, 12 or 14 on request
    // Replace a reply line by exactly these bytes (no line feed is added);
    // an empty text sends nothing. std::nullopt restores the normal line.
    void overrideReply(Reply reply, std::optional<std::string> bytes);
    void inject(const std::string &bytes);
    // A sensor or wiring fault: from `after` from now, the temperature the
    // kit reports reads `kelvin` off, and stays so, or for `lasting` only.
    // The plate, the SiPM and TempOK stay where they are. A new call
    // replaces the one before; 0 K: none.
    void jumpTemperatureReading(double kelvin, std::chrono::milliseconds after = {},
                                std::optional<std::chrono::milliseconds> lasting = std::nullopt);
    void hangUp();
    // Closes the master as soon as a command line starting with prefix arrives,
    // before it is recorded or answered ("" matches any command).
    void hangUpOnCommand(const std::string &prefix);
    // Closes the master once it has answered this many more lines, as a kit
    // unplugged after them.
    void hangUpAfter(int exchanges);
    // A set or switch command starting with prefix ("" matches every one) is
    // answered "ERR" and changes nothing, once the first `after` of them have
    // been taken as usual; queries are still answered.
    void refuseCommands(const std::string &prefix, int after = 0);
    // Paces every byte the kit sends as a UART at this rate does (8N1: ten
    // bits a byte), so a status reply takes about 11 ms at 115200 baud.
    // 0: as fast as the pseudo-terminal takes them.
    void setBaud(int baud);
    bool hungUp() const;
    // A broken device: writes line again and again, as fast as the
    // pseudo-terminal takes it, from a thread of its own until stopFlood()
    // or the kit's end. Replies to commands still go out in between.
    void flood(const std::string &line);
    void stopFlood();
    std::size_t floodedBytes() const { return m_flood.bytes(); }

    // Record of every command line received, with monotonic timestamps.
    std::vector<ReceivedLine> received() const;
    std::string receivedBytes() const;
    std::vector<std::string> receivedTexts() const;
    void clearRecord();
    bool waitUntil(const std::function<bool(const std::vector<ReceivedLine> &)> &pred,
                   std::chrono::milliseconds timeout) const;
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void run();
    void takeBytes(const char *bytes, std::size_t size);
    bool takeLine(std::unique_lock<std::mutex> &lock, const std::string &line);
    void waitForSlaveToRead(std::unique_lock<std::mutex> &lock);
    void hangUpNow();
    Flood::Attempt floodOnce(const char *data, std::size_t size);

    mutable std::mutex m_mutex;
    // Signalled with m_mutex held when a line is recorded or the master closes.
    mutable std::condition_variable m_changed;
    SimPty m_pty;
    KitPhysics m_physics{Clock::now()};
    FaultScenario m_faults;
    KitProtocol m_protocol{m_physics, m_faults};
    CommandRecord m_record;
    AmmeterServer m_ammeter;
    std::string m_pending; // bytes of a line still to come; the kit's thread only
    bool m_stop = false;

    Flood m_flood;
    std::thread m_thread;
};

} // namespace sim
