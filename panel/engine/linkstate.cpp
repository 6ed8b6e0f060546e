/*
 * Passes commands and flags between threads through one mutex and one condition variable. The
 * waits test their conditions under the lock, so a spurious wake-up only sends them back to sleep
 * for the time left.
 */
#include "linkstate.h"

void LinkState::append(const QByteArray &command)
{
    {
        std::lock_guard lock(m_mutex);
        msgqueue.push_back(command);
    }
    m_wake.notify_all();
}

std::optional<QByteArray> LinkState::takeOldest()
{
    std::lock_guard lock(m_mutex);
    if (msgqueue.empty())
        return std::nullopt;
    QByteArray command = std::move(msgqueue.front());
    msgqueue.pop_front();
    return command;
}

bool LinkState::queueEmpty() const
{
    std::lock_guard lock(m_mutex);
    return msgqueue.empty();
}

std::size_t LinkState::queueSize() const
{
    std::lock_guard lock(m_mutex);
    return msgqueue.size();
}

void LinkState::wake()
{
    // Taking the lock orders the flag change before the waiter's check, so a
    // wake-up is never lost between its check and its sleep.
    { std::lock_guard lock(m_mutex); }
    m_wake.notify_all();
}

void LinkState::requestUpdate()
{
    // The flag must be set before wake(), or the woken thread could find nothing and sleep again.
    updateflag = true;
    wake();
}

void LinkState::requestStop(std::atomic_bool &kill)
{
    kill = true;
    wake();
}

void LinkState::waitForWork(const std::atomic_bool &kill, std::chrono::milliseconds atMost)
{
    std::unique_lock lock(m_mutex);
    // Leaves updateflag set; while it stays so, the next call returns at once.
    m_wake.wait_for(lock, atMost, [&] { return !msgqueue.empty() || updateflag || kill; });
}

void LinkState::pause(const std::atomic_bool &kill, std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    // Appends and update requests notify this wait too, but only kill ends it early.
    m_wake.wait_for(lock, duration, [&] { return kill.load(); });
}
