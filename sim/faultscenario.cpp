/*
 * Holds the faults that are switched on and turns them into decisions about each line and reply.
 * Setters store a fault; the protocol and the kit's thread then ask about it. Asking can change
 * the state: refusal countdowns and both hang-up triggers are used up by the questions, so each
 * event must be asked about exactly once.
 */
#include "faultscenario.h"

#include <algorithm>

namespace sim {

namespace {
bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

void FaultScenario::setSilent(Board board, bool silent)
{
    (board == Board::Power ? m_silentPower : m_silentTec) = silent;
}

void FaultScenario::overrideReply(Reply reply, std::optional<std::string> bytes)
{
    if (bytes)
        m_overrides[reply] = *bytes;
    else
        m_overrides.erase(reply);
}

std::string FaultScenario::reply(Reply reply, const std::string &normal) const
{
    const auto found = m_overrides.find(reply);
    return found == m_overrides.end() ? normal : found->second;
}

void FaultScenario::refuseCommands(const std::string &prefix, int after)
{
    m_refused.push_back({prefix, std::max(0, after)});
}

bool FaultScenario::refuses(const std::string &command)
{
    for (auto &refusal : m_refused) {
        if (!startsWith(command, refusal.prefix))
            continue;
        // A refusal with 2 left lets two matching commands by and stops the third. The search goes
        // on after a countdown, so one command can lower several overlapping refusals.
        if (refusal.takenBeforehand > 0) {
            --refusal.takenBeforehand;
            continue;
        }
        return true;
    }
    return false;
}

void FaultScenario::jumpTemperatureReading(double kelvin, Clock::time_point from,
                                           std::optional<Clock::time_point> until)
{
    m_jump = {kelvin, from, until};
}

double FaultScenario::readingOffset(Clock::time_point now) const
{
    const bool jumped = now >= m_jump.from && (!m_jump.until || now < *m_jump.until);
    return jumped ? m_jump.kelvin : 0.0;
}

bool FaultScenario::hangsUpOn(const std::string &line)
{
    if (!m_hangUpPrefix || !startsWith(line, *m_hangUpPrefix))
        return false;
    m_hangUpPrefix.reset();
    return true;
}

bool FaultScenario::lastExchange()
{
    // Asked for 2: the first call leaves 1, the second reaches 0 and reports the hang-up.
    if (!m_exchangesLeft || --*m_exchangesLeft > 0)
        return false;
    m_exchangesLeft.reset();
    return true;
}

} // namespace sim
