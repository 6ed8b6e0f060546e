#pragma once
// State shared by the GUI thread and the link worker across connections: the
// command queue `msgqueue` and the update request `updateflag`. The queue's
// lock is held only for an append or a take. A worker sleeps here until there
// is work or its own stop request (`kill`, one per run) is set.

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

class LinkState {
public:
    std::atomic_bool updateflag{false};

    void append(const QByteArray &command);
    std::optional<QByteArray> takeOldest();
    bool queueEmpty() const;
    std::size_t queueSize() const;

    // Sets updateflag and wakes an idle worker.
    void requestUpdate();
    // Sets a worker's stop request and wakes it.
    void requestStop(std::atomic_bool &kill);

    // Sleeps until a command, an update request or kill arrives, or the time
    // passes; returns at once when there is work already.
    void waitForWork(const std::atomic_bool &kill, std::chrono::milliseconds atMost);
    // Sleeps for the given time, cut short by kill.
    void pause(const std::atomic_bool &kill, std::chrono::milliseconds duration);

private:
    void wake();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> msgqueue;
};
