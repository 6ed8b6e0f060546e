#pragma once
// A thread that runs one body and owns one QObject (the port) while it runs:
// the object moves to the thread before the body starts, and the body hands
// it back before it returns. Joins are visible to ThreadSanitizer and may be
// bounded. A running thread is never destroyed or detached.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Starts body on a new thread, which owns `owned` from now on. The
    // previous thread, if any, must have been joined.
    void start(QObject &owned, std::function<void()> body);

    // From the worker: gives `owned` back to the thread that started it.
    void handBack(QObject &owned);

    // True when no thread exists or the last one has returned.
    bool finished() const;

    // Waits until the thread has returned, at most `bound` when given; true
    // once it has (or when there was none).
    bool join(std::optional<std::chrono::milliseconds> bound = std::nullopt);

private:
    QThread *m_home;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_ended;
};
