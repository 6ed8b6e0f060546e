#include "devicelink.h"

#include <QThread>

DeviceLink::DeviceLink(LinkView &view, QObject *guiContext, PortEnumerator enumerate)
    : m_view(view),
      m_enumerate(std::move(enumerate)),
      m_gui(guiContext,
            [this](GuiDispatcher::Wait wait) {
                return m_phase == LinkPhase::Ending || (wait == GuiDispatcher::Wait::UntilKill && m_state.kill);
            })
{
    ser().setStopFlag(&m_state.kill);
    m_session.setPause([this](std::chrono::milliseconds duration) { m_state.pause(duration); });
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, &DeviceLink::RequestUpdate);
}

DeviceLink::~DeviceLink()
{
    shutdown();
}

bool DeviceLink::running() const
{
    const LinkPhase phase = m_phase;
    return phase == LinkPhase::Connected || phase == LinkPhase::Lost;
}

// ---- GUI thread: the attempt, Exit, the timer, the end of the program ----

void DeviceLink::funAutoConnect()
{
    // While a link runs, its worker alone uses the port: an attempt from the
    // menu then does nothing.
    if (m_phase != LinkPhase::Unconnected)
        return;
    m_phase = LinkPhase::Attempting;
    m_view.attemptStarted();
    m_state.kill = false;
    const auto connected = tryCandidates(m_session, candidatePorts(m_enumerate()), m_view);
    m_view.attemptFinished();
    if (!connected) {
        funNoConnection();
        m_phase = LinkPhase::Unconnected;
        return;
    }
    handOver();
    m_view.setConnectedButtons();
}

void DeviceLink::funNoConnection()
{
    m_view.showNoConnection();
    m_session.close();
    m_view.enableAutoConnect();
}

void DeviceLink::handOver()
{
    // The previous worker has already given the port back and only has to
    // return.
    m_worker.join();
    m_phase = LinkPhase::Connected;
    m_worker.start(ser().port(), [this] { QueueHandler(); });
    m_updateTimer.start(FIRST_UPDATE_MS);
}

void DeviceLink::exitLink()
{
    const bool workerOwnsPort = running();
    m_phase = LinkPhase::Ending;
    if (workerOwnsPort)
        m_state.requestKill();
    else
        m_session.close();
}

bool DeviceLink::shutdown(std::optional<std::chrono::milliseconds> bound)
{
    m_phase = LinkPhase::Ending;
    m_state.requestKill();
    m_updateTimer.stop();
    if (!m_worker.join(bound))
        return false;
    m_session.close();
    return true;
}

void DeviceLink::RequestUpdate()
{
    m_state.requestUpdate();
    if (!m_state.kill)
        m_updateTimer.start(UPDATE_PERIOD_MS);
}

// ---- The link worker ----

void DeviceLink::handBackPort()
{
    if (ser().port().thread() != QThread::currentThread())
        return;
    m_session.close();
    m_worker.handBack(ser().port());
}

void DeviceLink::QueueHandler()
{
    for (;;) {
        if (m_state.updateflag && m_state.queueEmpty()) {
            funUpdGUIQuick();
        } else if (auto command = m_state.takeOldest()) {
            if (!m_session.sendCommand(std::move(*command))) {
                if (!m_state.kill)
                    funDisconnected();
                break;
            }
        } else {
            m_state.waitForWork(std::chrono::milliseconds(200));
        }
        // After a lost connection the next attempt may already have cleared
        // kill, so the worker looks at the phase too.
        if (m_state.kill || m_phase != LinkPhase::Connected)
            break;
    }
    handBackPort();
}

void DeviceLink::funUpdGUIQuick()
{
    // Each exchange answers one request, so the exchanges follow the timer.
    m_state.updateflag = false;
    const auto result = m_session.quickStatus();
    if (result.status) {
        const auto shown = m_gui.call<bool>([view = &m_view, status = *result.status] {
            return view->funShowQuickStatus(status);
        });
        if (!shown)
            return; // the program is ending
    }
    if (!result.ok()) {
        m_state.updateflag = false;
        if (!m_state.kill)
            funDisconnected();
        return;
    }
    m_gui.run([view = &m_view] { view->funStepBlinky(); });
}

void DeviceLink::funDisconnected()
{
    LinkPhase connected = LinkPhase::Connected;
    m_phase.compare_exchange_strong(connected, LinkPhase::Lost);
    if (!m_gui.run([view = &m_view] { view->showConnectionLost(); }))
        return;
    m_state.requestKill();
    handBackPort();
    // The GUI thread learns that the link is over together with the button
    // states, so no attempt can start between the two.
    m_gui.run([this] {
        m_view.setLostConnectionButtons();
        LinkPhase lost = LinkPhase::Lost;
        m_phase.compare_exchange_strong(lost, LinkPhase::Unconnected);
    }, GuiDispatcher::Wait::EvenAfterKill);
}
