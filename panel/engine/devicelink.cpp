#include "devicelink.h"

DeviceLink::DeviceLink(PortEnumerator enumerate) : m_enumerate(std::move(enumerate))
{
    qRegisterMetaType<KitSession::Status>();
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, &DeviceLink::RequestUpdate);
}

DeviceLink::~DeviceLink()
{
    shutdown();
}

bool DeviceLink::transition(LinkPhase from, LinkPhase to)
{
    if (m_phase != from || !legalTransition(from, to))
        return false;
    m_phase = to;
    emit phaseChanged(from, to);
    return true;
}

void DeviceLink::funAutoConnect()
{
    // While a link runs its worker alone uses the port: an attempt from the
    // menu then does nothing.
    if (!transition(LinkPhase::Unconnected, LinkPhase::Attempting))
        return;
    // The previous run reported its end as its last act and has returned or
    // is returning.
    m_worker.reset();
    m_worker = std::make_unique<LinkWorker>(m_state, candidatePorts(m_enumerate()));
    connectWorker(*m_worker, ++m_run);
    m_worker->start();
}

void DeviceLink::connectWorker(LinkWorker &worker, int run)
{
    auto current = [this, run] { return run == m_run; };
    connect(&worker, &LinkWorker::powerVersionFound, this, [this, current](const QString &version) {
        if (current() && m_phase == LinkPhase::Attempting)
            emit powerVersionFound(version);
    }, Qt::QueuedConnection);
    connect(&worker, &LinkWorker::tecVersionFound, this, [this, current](const QString &version) {
        if (current() && m_phase == LinkPhase::Attempting)
            emit tecVersionFound(version);
    }, Qt::QueuedConnection);
    connect(&worker, &LinkWorker::connected, this, [this, current] {
        if (current())
            onConnected();
    }, Qt::QueuedConnection);
    connect(&worker, &LinkWorker::attemptFailed, this, [this, current] {
        if (current())
            funNoConnection();
    }, Qt::QueuedConnection);
    connect(&worker, &LinkWorker::statusRead, this, [this, current](const KitSession::Status &status) {
        if (current() && m_phase == LinkPhase::Connected)
            emit statusRead(status);
    }, Qt::QueuedConnection);
    connect(&worker, &LinkWorker::lost, this, [this, current] {
        if (current())
            funDisconnected();
    }, Qt::QueuedConnection);
}

void DeviceLink::onConnected()
{
    if (m_phase != LinkPhase::Attempting)
        return; // the program is ending: the worker has been told to stop
    m_updateTimer.start(FIRST_UPDATE_MS);
    transition(LinkPhase::Attempting, LinkPhase::Connected);
}

void DeviceLink::funNoConnection()
{
    if (m_phase != LinkPhase::Attempting)
        return;
    emit noConnection();
    // Refused when the program began to end while the box was open.
    transition(LinkPhase::Attempting, LinkPhase::Unconnected);
}

void DeviceLink::funDisconnected()
{
    // The worker has closed its port and ended before it reported the loss.
    if (!transition(LinkPhase::Connected, LinkPhase::Lost))
        return;
    emit connectionLost();
    transition(LinkPhase::Lost, LinkPhase::Unconnected);
}

void DeviceLink::exitLink()
{
    transition(m_phase, LinkPhase::Ending);
    if (m_worker)
        m_worker->requestStop();
}

bool DeviceLink::shutdown(std::optional<std::chrono::milliseconds> bound)
{
    exitLink();
    m_updateTimer.stop();
    return !m_worker || m_worker->join(bound);
}

void DeviceLink::RequestUpdate()
{
    // The run's stop request ends the timer too: set by Exit, or by the
    // worker itself when the link is lost, after it cleared the request of
    // its failed exchange. Looked at before the request is set, so the last
    // run's request always comes after that clear and stays for the next
    // connection.
    const bool stopping = !m_worker || m_worker->stopRequested();
    m_state.requestUpdate();
    if (!stopping)
        m_updateTimer.start(UPDATE_PERIOD_MS);
}
