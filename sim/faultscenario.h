#pragma once
// The faults a test or the simulator's options switch on: a board gone
// silent, replies late, replaced or refused, a status line of the wrong
// length, a temperature reading off, and the kit hanging up. All are set
// through SimKit's API, never through the protocol; the protocol and the
// kit's thread ask them how to answer.
//
// Locking: none of its own. SimKit's mutex guards it; every call is made
// with that mutex held.

#include "simclock.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Board { Power, Tec };

// The reply lines a test can replace with bytes of its choice.
enum class Reply { PowerIdentity, PowerVersion, TecIdentity, TecVersion, StatusLine, TecLine, ThirdLine };

class FaultScenario {
public:
    // What the protocol asks.
    void setSilent(Board board, bool silent);
    bool silent(Board board) const { return board == Board::Power ? m_silentPower : m_silentTec; }
    void setStatusFieldCount(int count) { m_statusFields = count; }
    int statusFieldCount() const { return m_statusFields; }
    void overrideReply(Reply reply, std::optional<std::string> bytes);
    // The bytes to send for `reply`: its override, else `normal`.
    std::string reply(Reply reply, const std::string &normal) const;
    void refuseCommands(const std::string &prefix, int after);
    // Whether this set or switch command (never a query) is refused; each
    // refusal it matches that still takes commands takes this one.
    bool refuses(const std::string &command);
    // The reading `kelvin` off from `from`, until `until` if given.
    void jumpTemperatureReading(double kelvin, Clock::time_point from, std::optional<Clock::time_point> until);
    double readingOffset(Clock::time_point now) const; // K

    // What the kit's thread asks.
    void setReplyDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    std::chrono::milliseconds replyDelay() const { return m_delay; }
    void hangUpOnCommand(const std::string &prefix) { m_hangUpPrefix = prefix; }
    // Whether this line, as it arrives, hangs the kit up (once).
    bool hangsUpOn(const std::string &line);
    void hangUpAfter(int exchanges) { m_exchangesLeft = exchanges; }
    // Counts one exchange answered: true when it was the last before the
    // hang-up asked for (once).
    bool lastExchange();
    void setHungUp() { m_hungUp = true; }
    bool hungUp() const { return m_hungUp; }

private:
    struct Refusal {
        std::string prefix;
        int takenBeforehand; // commands still taken before the refusing starts
    };
    struct ReadingJump {
        double kelvin = 0.0;
        Clock::time_point from;
        std::optional<Clock::time_point> until;
    };

    bool m_silentPower = false, m_silentTec = false;
    int m_statusFields = 13;
    std::map<Reply, std::string> m_overrides;
    std::vector<Refusal> m_refused;
    ReadingJump m_jump;
    std::chrono::milliseconds m_delay{0};
    std::optional<std::string> m_hangUpPrefix;
    std::optional<int> m_exchangesLeft;
    bool m_hungUp = false;
};

} // namespace sim
