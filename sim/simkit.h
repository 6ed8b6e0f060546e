#pragma once
// A simulated evaluation kit on a pseudo-terminal. The panel opens slavePath()
// with QSerialPort exactly as it would open the kit's USB bridge; the kit
// answers on the master side in its own thread. Its protocol code is its own:
// it shares nothing with the panel's parser, so a fault on one side is not
// mirrored on the other.

#include "darkcurrent.h"
#include "tempokrule.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// The fastest the TEC moves the cold plate, in K/s: its current limit bounds
// the heat it pumps, so however far the set point, the temperature moves at
// most this fast (below the 5 K/s that compensation takes for a glitch).
inline constexpr double TEC_MAX_RATE = 3.0;

enum class Board { Power, Tec };

// The reply lines a test can replace with bytes of its choice.
enum class Reply { PowerIdentity, PowerVersion, TecIdentity, TecVersion, StatusLine, TecLine, ThirdLine };

struct ReceivedLine {
    Clock::time_point at;
    std::string text; // without its line feed
};

struct KitState {
    double vbias = 5.0, vbiasSet = 28.0;
    double temperature = 25.0, setTemperature = -20.0, tecCurrent = 0.0;
    bool biasOn = true, ampsOn = true, darkMode = false, lowPower = false, autoMode = false;
    bool tempOk = false;
    // The SiPM on the cold plate, which follows the measured temperature
    // with a lag of its own, and the bias it sees (none with the supply off).
    double sipmTemperature = 25.0;
    double sipmBias() const { return biasOn ? vbias : 0.0; }
};

class SimKit {
public:
    SimKit();
    ~SimKit();
    SimKit(const SimKit &) = delete;
    SimKit &operator=(const SimKit &) = delete;

    const std::string &slavePath() const { return m_slavePath; }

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
    std::size_t floodedBytes() const { return m_floodedBytes; }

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
    void handleLine(const std::string &line);
    void sendReply(Reply reply, const std::string &normal);
    void writeAll(const std::string &bytes);
    void waitForWire(std::size_t bytes);
    void advance(Clock::time_point now);
    double reachableTemperature() const;
    std::string statusLine();
    std::string tecLine();
    void closeMaster();
    void answerAmmeter(int listening);

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    KitState m_state;
    Clock::time_point m_lastAdvance;
    TempOkRule m_tempOkRule;
    double m_thermalTau = 4.0;
    double m_sipmTau = 20.0;
    SipmModel m_sipm;
    double m_noiseRelative = 0.01, m_noiseAbsolute = 0.1e-12;
    std::mt19937 m_random{std::random_device{}()};
    int m_ammeter = -1; // the listening socket
    std::string m_ammeterPath;
    double m_driftPerSecond = 0.0; // K/s
    struct ReadingJump {
        double kelvin = 0.0;
        Clock::time_point from;
        std::optional<Clock::time_point> until;
    };
    ReadingJump m_jump;
    double m_drifted = 0.0;        // K the reachable temperature has drifted so far
    bool m_silentPower = false, m_silentTec = false;
    std::chrono::milliseconds m_delay{0};
    int m_statusFields = 13;
    std::map<Reply, std::string> m_overrides;
    std::optional<std::string> m_hangUpPrefix;
    std::optional<int> m_exchangesLeft;
    struct Refusal {
        std::string prefix;
        int takenBeforehand; // commands still taken before the refusing starts
    };
    std::vector<Refusal> m_refused;
    int m_baud = 0;
    Clock::time_point m_wireFree{};
    bool m_hungUp = false;
    bool m_stop = false;
    std::vector<ReceivedLine> m_record;
    std::string m_rawRecord;
    std::string m_pending;

    std::thread m_thread;
    std::atomic_bool m_flooding{false};
    std::atomic<std::size_t> m_floodedBytes{0};
    std::thread m_floodThread;
};

} // namespace sim
