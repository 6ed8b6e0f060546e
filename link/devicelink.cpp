#include "devicelink.h"

#include "protocol.h"

#include <QThread>

DeviceLink::DeviceLink(LinkView &view, QObject *guiContext)
    : m_view(view), m_gui(guiContext, m_state.kill, m_ending), m_guiThread(QThread::currentThread())
{
    m_ser.setStopFlag(&m_state.kill);
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, &DeviceLink::RequestUpdate);
}

DeviceLink::~DeviceLink()
{
    shutdown();
}

void DeviceLink::start()
{
    // The previous worker has already given the port back and only has to
    // return.
    joinWorker();
    m_workerOwnsPort = true;
    m_worker.reset(QThread::create([this] {
        QueueHandler();
        std::lock_guard ended(m_workerEnd);
    }));
    m_ser.port().moveToThread(m_worker.get());
    m_worker->start();
    m_updateTimer.start(FIRST_UPDATE_MS);
}

bool DeviceLink::workerFinished() const
{
    return !m_worker || m_worker->isFinished();
}

void DeviceLink::shutdown()
{
    m_ending = true;
    m_state.requestKill();
    m_updateTimer.stop();
    joinWorker();
    m_ser.close();
}

void DeviceLink::joinWorker()
{
    if (!m_worker)
        return;
    m_worker->wait();
    // QThread joins through Qt's own futexes; taking the mutex that the
    // worker released last makes the join visible to ThreadSanitizer too.
    std::lock_guard ended(m_workerEnd);
    m_worker.reset();
}

void DeviceLink::RequestUpdate()
{
    m_state.requestUpdate();
    if (!m_state.kill)
        m_updateTimer.start(UPDATE_PERIOD_MS);
}

void DeviceLink::handBackPort()
{
    if (m_ser.port().thread() != QThread::currentThread())
        return;
    m_ser.close();
    m_ser.port().moveToThread(m_guiThread);
}

void DeviceLink::QueueHandler()
{
    m_lost = false;
    for (;;) {
        if (m_state.updateflag && m_state.queueEmpty()) {
            funUpdGUIQuick();
        } else if (auto command = m_state.takeOldest()) {
            if (!sendCommand(std::move(*command))) {
                if (!m_state.kill)
                    funDisconnected();
                break;
            }
        } else {
            m_state.waitForWork(std::chrono::milliseconds(200));
        }
        // After a lost connection the next attempt may already have cleared
        // kill, so the worker does not count on seeing it.
        if (m_state.kill || m_lost)
            break;
    }
    handBackPort();
    m_workerOwnsPort = false;
}

bool DeviceLink::sendCommand(QByteArray command)
{
    if (!command.endsWith('\n'))
        command.append('\n');
    if (!m_ser.write(command))
        return false;
    m_state.pause(COMMAND_WAIT);
    return m_ser.drain();
}

void DeviceLink::funUpdGUIQuick()
{
    // Each exchange answers one request, so the exchanges follow the timer.
    m_state.updateflag = false;
    auto fail = [this] {
        m_state.updateflag = false;
        if (!m_state.kill)
            funDisconnected();
    };

    if (!m_ser.drain() || !m_ser.write(buildCommand(cmd::QuickStatusQuery)))
        return fail();
    const auto statusLine = m_ser.readLine();
    if (!statusLine)
        return fail();
    auto status = parseStatusLine(*statusLine);
    if (!status)
        return fail();
    const auto tecLine = m_ser.readLine();
    if (!tecLine)
        return fail();
    const auto tecStatus = decodeTecLine(*tecLine);
    if (!tecStatus)
        return fail();
    status->TECStatus = *tecStatus;

    const auto shown = m_gui.call<bool>([view = &m_view, status = *status] { return view->funShowQuickStatus(status); });
    if (!shown)
        return; // the program is ending
    if (!*shown)
        return fail();
    if (!m_ser.readLine())
        return fail();
    m_gui.run([view = &m_view] { view->funStepBlinky(); });
}

void DeviceLink::funDisconnected()
{
    if (!m_gui.run([view = &m_view] { view->showConnectionLost(); }))
        return;
    m_state.requestKill();
    m_lost = true;
    handBackPort();
    // The GUI thread learns that the link is over together with the button
    // states, so no attempt can start between the two.
    m_gui.run([this] {
        m_view.setLostConnectionButtons();
        m_workerOwnsPort = false;
    }, GuiDispatcher::Wait::EvenAfterKill);
}
