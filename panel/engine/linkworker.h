#pragma once
// One run of the link on a thread of its own: the connection attempt over the
// candidate ports and, once the kit is identified, the worker loop
// `QueueHandler` on the same port `ser`. The run has its own stop request
// `kill`; a later run never clears it. The run reports by signals, emitted on
// its thread (queued to the GUI thread, so they arrive in this order), and
// never waits for the GUI thread:
//   powerVersionFound, tecVersionFound (during the attempt),
//   connected or attemptFailed (the end of the attempt),
//   statusRead (after each exchange that read the status and TEC lines),
//   lost (the link failed; the port is closed already).
// Nothing is reported once kill is set, apart from what was already queued.

#include "link/kitsession.h"
#include "linkstate.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

Q_DECLARE_METATYPE(KitSession::Status)

class LinkWorker : public QObject {
    Q_OBJECT
public:
    LinkWorker(LinkState &state, QStringList portlist);
    // Stops the run and waits for its thread.
    ~LinkWorker() override;

    void start();
    // Any thread: the run stops within one wait slice, closes its port and
    // reports nothing more.
    void requestStop();
    bool stopRequested() const { return kill; }
    // True when the thread was never started or has returned.
    bool finished() const;
    // Waits until the thread has returned, at most `bound` when given.
    bool join(std::optional<std::chrono::milliseconds> bound = std::nullopt);

signals:
    void powerVersionFound(const QString &version);
    void tecVersionFound(const QString &version);
    void connected();
    void attemptFailed();
    void statusRead(const KitSession::Status &status);
    void lost();

private:
    enum class LoopEnd { Stopped, Lost };

    void run();
    LoopEnd QueueHandler(KitSession &ser);
    // One quick status exchange; false when it failed.
    bool funUpdGUIQuick(KitSession &ser);

    LinkState &m_state;
    const QStringList m_portlist;
    std::atomic_bool kill{false};
    std::unique_ptr<QThread> m_thread;
    std::mutex m_ended;
};
