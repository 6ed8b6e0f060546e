#include "kitsession.h"

#include "protocol.h"

#include <thread>

KitSession::KitSession() : m_pause([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); })
{
}

bool KitSession::open(const QString &portName)
{
    return m_port.open(portName);
}

namespace {

// The identity exchange of one board: the query, the identity line and, only
// when the identity holds boardId, the version line. Empty optional: the
// exchange failed; an empty inner optional: the board did not identify itself.
std::optional<std::optional<QString>> exchangeIdentity(LinePort &port, const char *query, const char *boardId)
{
    if (!port.write(buildCommand(query)))
        return std::nullopt;
    const auto identityBytes = port.readLine();
    if (!identityBytes)
        return std::nullopt;
    const auto identity = decodeUtf8(*identityBytes);
    if (!identity)
        return std::nullopt;
    if (!hasIdentity(*identity, boardId))
        return std::optional<QString>();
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
    const auto power = exchangeIdentity(m_port, cmd::PowerVersion, POWER_BOARD_ID);
    if (!power || !*power)
        return result;
    result.powerVersion = **power;
    const auto tec = exchangeIdentity(m_port, cmd::TecVersion, TEC_BOARD_ID);
    if (!tec)
        return result;
    result.tecVersion = *tec;
    result.connected = true;
    return result;
}

KitSession::Status KitSession::quickStatus()
{
    Status result;
    auto fail = [this, &result](Step step) {
        result.failedAt = step;
        result.portFailed = m_port.failed();
        return result;
    };

    if (!m_port.drain())
        return fail(Step::Drain);
    if (!m_port.write(buildCommand(cmd::QuickStatusQuery)))
        return fail(Step::Query);
    const auto statusLine = m_port.readLine();
    if (!statusLine)
        return fail(Step::StatusLine);
    auto status = parseStatusLine(*statusLine);
    if (!status)
        return fail(Step::StatusLine);
    const auto tecLine = m_port.readLine();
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

    if (!m_port.readLine())
        return fail(Step::ThirdLine);
    result.kit = std::move(kit);
    return result;
}

bool KitSession::sendCommand(QByteArray command)
{
    if (!command.endsWith('\n'))
        command.append('\n');
    if (!m_port.write(command))
        return false;
    m_pause(COMMAND_WAIT);
    return m_port.drain();
}
