#include "workerthread.h"

#include <QDeadlineTimer>
#include <QThread>

WorkerThread::WorkerThread() : m_home(QThread::currentThread()) {}

WorkerThread::~WorkerThread()
{
    join();
}

void WorkerThread::start(QObject &owned, std::function<void()> body)
{
    m_thread.reset(QThread::create([this, body = std::move(body)] {
        body();
        // QThread joins through Qt's own futexes; the join also takes this
        // mutex, which the thread released last, so ThreadSanitizer sees it.
        std::lock_guard ended(m_ended);
    }));
    owned.moveToThread(m_thread.get());
    m_thread->start();
}

void WorkerThread::handBack(QObject &owned)
{
    if (owned.thread() == QThread::currentThread())
        owned.moveToThread(m_home);
}

bool WorkerThread::finished() const
{
    return !m_thread || m_thread->isFinished();
}

bool WorkerThread::join(std::optional<std::chrono::milliseconds> bound)
{
    if (!m_thread)
        return true;
    const QDeadlineTimer deadline = bound ? QDeadlineTimer(*bound) : QDeadlineTimer(QDeadlineTimer::Forever);
    if (!m_thread->wait(deadline))
        return false;
    std::lock_guard ended(m_ended);
    m_thread.reset();
    return true;
}
