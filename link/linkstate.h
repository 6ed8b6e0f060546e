#pragma once
// State shared by the GUI thread and the link worker: the command queue and
// the two flags. The queue's lock is held only for an append or a take.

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
    std::atomic_bool kill{false};

    void append(const QByteArray &command);
    std::optional<QByteArray> takeOldest();
    bool queueEmpty() const;
    std::size_t queueSize() const;

    // Setters that also wake an idle worker.
    void requestUpdate();
    void requestKill();

    // Sleeps until a command, an update request or kill arrives, or the time
    // passes; returns at once when there is work already.
    void waitForWork(std::chrono::milliseconds atMost);
    // Sleeps for the given time, cut short by kill.
    void pause(std::chrono::milliseconds duration);

private:
    void wake();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> msgqueue;
};
