#pragma once
// The link to the kit once it is identified: the port `ser`, the shared
// state, the update-request timer and the link worker running QueueHandler.
// Lives on the GUI thread; the worker is the port's only user while it runs.

#include "guidispatcher.h"
#include "lineport.h"
#include "linkstate.h"
#include "linkview.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;

class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_UPDATE_MS = 250;
    static constexpr int UPDATE_PERIOD_MS = 500;
    static constexpr std::chrono::milliseconds COMMAND_WAIT{125};

    // view is called on the GUI thread only; guiContext is the object whose
    // thread runs those calls (the main window).
    DeviceLink(LinkView &view, QObject *guiContext);
    ~DeviceLink() override;

    LinePort &ser() { return m_ser; }
    LinkState &state() { return m_state; }

    // True from the hand-over until the worker has given the port back (after
    // a lost connection: until the buttons show the unconnected state).
    bool running() const { return m_workerOwnsPort; }
    // True when no worker thread exists or the last one has returned.
    bool workerFinished() const;

    // Hands the open port to a new link worker and arms the first update.
    void start();
    // End of the program: stop the worker, let it close its port, join it.
    void shutdown();

    void RequestUpdate();

private:
    void QueueHandler();
    void funUpdGUIQuick();
    void funDisconnected();
    bool sendCommand(QByteArray command);
    void handBackPort();
    void joinWorker();

    LinkView &m_view;
    LinePort m_ser;
    LinkState m_state;
    std::atomic_bool m_ending{false};
    bool m_lost = false; // the worker's own: this link has been reported lost
    GuiDispatcher m_gui;
    QTimer m_updateTimer;
    QThread *m_guiThread;
    std::unique_ptr<QThread> m_worker;
    std::atomic_bool m_workerOwnsPort{false};
    std::mutex m_workerEnd;
};
