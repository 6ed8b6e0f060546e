#include "linkworker.h"

#include "link/connectionattempt.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

// The attempt's reports, passed on as the worker's signals.
class ReportingView : public AttemptView {
public:
    explicit ReportingView(LinkWorker &worker) : m_worker(worker) {}
    void showPowerVersion(const QString &version) override { emit m_worker.powerVersionFound(version); }
    void showTecVersion(const QString &version) override { emit m_worker.tecVersionFound(version); }

private:
    LinkWorker &m_worker;
};

} // namespace

LinkWorker::LinkWorker(LinkState &state, QStringList portlist) : m_state(state), m_portlist(std::move(portlist)) {}

LinkWorker::~LinkWorker()
{
    requestStop();
    join();
}

void LinkWorker::start()
{
    m_thread.reset(QThread::create([this] {
        run();
        // QThread joins through Qt's own futexes; the join also takes this
        // mutex, which the thread released last, so ThreadSanitizer sees it.
        std::lock_guard ended(m_ended);
    }));
    m_thread->start();
}

void LinkWorker::requestStop()
{
    m_state.requestStop(kill);
}

bool LinkWorker::finished() const
{
    return !m_thread || m_thread->isFinished();
}

bool LinkWorker::join(std::optional<std::chrono::milliseconds> bound)
{
    if (!m_thread)
        return true;
    if (!m_thread->wait(bound ? QDeadlineTimer(*bound) : QDeadlineTimer(QDeadlineTimer::Forever)))
        return false;
    std::lock_guard ended(m_ended);
    return true;
}

void LinkWorker::run()
{
    // The port lives and dies on this thread.
    KitSession ser;
    ser.setStopFlag(&kill);
    ser.setPause([this](std::chrono::milliseconds duration) { m_state.pause(kill, duration); });

    ReportingView view(*this);
    if (!tryCandidates(ser, m_portlist, view, &kill)) {
        if (!kill)
            emit attemptFailed();
        return;
    }
    if (kill) {
        ser.close();
        return;
    }
    emit connected();
    const LoopEnd end = QueueHandler(ser);
    // A failure while kill is set comes from the end of the program: quiet.
    const bool quiet = kill;
    kill = true; // the update timer stops with the run
    ser.close();
    if (end == LoopEnd::Lost && !quiet)
        emit lost();
}

LinkWorker::LoopEnd LinkWorker::QueueHandler(KitSession &ser)
{
    while (!kill) {
        if (m_state.updateflag && m_state.queueEmpty()) {
            if (!funUpdGUIQuick(ser))
                return LoopEnd::Lost;
        } else if (auto command = m_state.takeOldest()) {
            // A command whose write or drain fails is lost with the link.
            if (!ser.sendCommand(std::move(*command)))
                return LoopEnd::Lost;
        } else {
            // Every append, update request and stop request wakes this wait.
            m_state.waitForWork(kill, std::chrono::milliseconds(200));
        }
    }
    return LoopEnd::Stopped;
}

bool LinkWorker::funUpdGUIQuick(KitSession &ser)
{
    // Each exchange answers one request, so the exchanges follow the timer.
    m_state.updateflag = false;
    const KitSession::Status result = ser.quickStatus();
    // The status and TEC lines are shown even when a TEC value then fails:
    // the display draws what comes before it.
    if (result.status && !kill)
        emit statusRead(result);
    if (!result.ok()) {
        m_state.updateflag = false;
        return false;
    }
    return true;
}
