/*
 * Runs each exchange with the kit as a fixed sequence of writes and reads on one LinePort, giving
 * up at the first step that fails. Every exchange starts with settleInput() and ends through
 * finished(); the flag they share, m_settleNext, makes an exchange after a failed one discard
 * leftover input first. Replies whose shape can be recognised come through readReply(), which can
 * pass over late lines. All of it blocks the calling thread.
 */
#include "kitsession.h"

#include "protocol.h"

KitSession::KitSession() = default;

// Call this before open(): open() copies m_tolerant into m_settleNext, so on a port that is open
// already the input is not settled until an exchange has failed.
void KitSession::tolerateStrayLines(StrayReport report)
{
    m_tolerant = true;
    m_strayReport = std::move(report);
}

bool KitSession::open(const QString &portName)
{
    m_strayReported = false;
    m_settleNext = m_tolerant;
    m_portName = portName;
    return m_port.open(portName);
}

std::optional<QByteArray> KitSession::readReply(ReplyLine awaited)
{
    auto line = m_port.readLine();
    if (!m_tolerant)
        return line;
    // After MAX_STRAY_LINES strays the next line is returned unchecked, so the caller's own
    // parsing must still refuse a wrong one.
    for (int passed = 0; line && passed < MAX_STRAY_LINES && isStrayLine(*line, awaited); ++passed) {
        if (!m_strayReported && m_strayReport)
            m_strayReport(*line);
        m_strayReported = true;
        line = m_port.readLine();
    }
    return line;
}

bool KitSession::settleInput()
{
    if (!m_settleNext)
        return true;
    // Cleared before the discard; when that fails, the caller's finished(false) sets it again.
    m_settleNext = false;
    return m_port.discardUntilQuiet(int(QUIET_TIME.count()));
}

bool KitSession::finished(bool ok)
{
    m_settleNext = m_tolerant && !ok;
    return ok;
}

namespace {

// The identity exchange of one board: the query, the identity line and, only
// when the identity holds boardId, the version line. Empty optional: the
// exchange failed; an empty inner optional: the board did not identify itself.
template <typename ReadReply>
std::optional<std::optional<QString>> exchangeIdentity(LinePort &port, ReadReply readReply, const char *query,
                                                       const char *boardId, ReplyLine identityLine)
{
    if (!port.write(buildCommand(query)))
        return std::nullopt;
    const auto identityBytes = readReply(identityLine);
    if (!identityBytes)
        return std::nullopt;
    const auto identity = decodeUtf8(*identityBytes);
    if (!identity)
        return std::nullopt;
    // Only the inner optional is empty here, and the version line is not read.
    if (!hasIdentity(*identity, boardId))
        return std::optional<QString>();
    // ReplyLine has no shape for a version line, so this one is read without passing over strays.
    const auto versionLine = port.readLine();
    if (!versionLine)
        return std::nullopt;
    const auto version = versionValue(*versionLine);
    if (!version)
        return std::nullopt;
    return std::optional<QString>(*version);
}

} // namespace

Identification KitSession::identify()
{
    Identification result;
    if (!settleInput()) {
        result.neverQuiet = !m_port.failed();
        finished(false);
        return result;
    }
    auto read = [this](ReplyLine awaited) { return readReply(awaited); };
    const auto power = exchangeIdentity(m_port, read, cmd::PowerVersion, POWER_BOARD_ID, ReplyLine::PowerIdentity);
    // A wrong board ends as a failure too, so a tolerant session discards what else that board
    // sent before it asks again.
    if (!power || !*power) {
        finished(false);
        return result;
    }
    result.powerVersion = **power;
    const auto tec = exchangeIdentity(m_port, read, cmd::TecVersion, TEC_BOARD_ID, ReplyLine::TecIdentity);
    if (!tec) {
        finished(false);
        return result;
    }
    // May be empty: a TEC controller that did not identify itself still leaves the kit connected,
    // while a failed exchange does not.
    result.tecVersion = *tec;
    result.connected = finished(true);
    return result;
}

KitSession::Status KitSession::quickStatus()
{
    Status result;
    // Returns the result as filled so far, so a status parsed before the failure still reaches the
    // caller.
    auto fail = [this, &result](Step step) {
        finished(false);
        result.failedAt = step;
        result.portFailed = m_port.failed();
        return result;
    };

    // The drain runs in every session, tolerant or not, so that lines already waiting are not
    // taken for the answer to this query.
    if (!settleInput() || !m_port.drain())
        return fail(Step::Drain);
    if (!m_port.write(buildCommand(cmd::QuickStatusQuery)))
        return fail(Step::Query);
    const auto statusLine = readReply(ReplyLine::Status);
    if (!statusLine)
        return fail(Step::StatusLine);
    auto status = parseStatusLine(*statusLine);
    if (!status)
        return fail(Step::StatusLine);
    const auto tecLine = readReply(ReplyLine::Tec);
    if (!tecLine)
        return fail(Step::TecLine);
    const auto tecStatus = decodeTecLine(*tecLine);
    if (!tecStatus)
        return fail(Step::TecLine);
    status->TECStatus = *tecStatus;
    result.status = status;

    // A TEC value that cannot be taken fails the exchange; the raw status
    // stays, so a display can draw what comes before that value.
    auto kit = readKitStatus(*status);
    if (!kit)
        return fail(Step::TecValues);

    // The content is not looked at, but the line must come off the port, or the next exchange
    // could read it as its own reply.
    if (!m_port.readLine())
        return fail(Step::ThirdLine);
    result.kit = std::move(kit);
    finished(true);
    return result;
}

bool KitSession::sendCommand(QByteArray command)
{
    if (!command.endsWith('\n'))
        command.append('\n');
    if (!settleInput() || !m_port.write(command))
        return finished(false);
    // drain() drops only what has arrived, so without this pause the answer would still be on its
    // way and meet the next exchange. Success means written and drained, not that the kit took the
    // command.
    pause(COMMAND_WAIT);
    return finished(m_port.drain());
}
