#pragma once
// The link to the kit, from the connection attempt to the end of the
// program: the session on the port `ser`, the shared state, the
// update-request timer and the link worker running QueueHandler. It owns the
// link's life as one phase; the window only draws what it reports. Lives on
// the GUI thread; the worker is the port's only user while it runs.

#include "discovery.h"
#include "guidispatcher.h"
#include "kitsession.h"
#include "linkstate.h"
#include "linkview.h"
#include "workerthread.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>

enum class LinkPhase {
    Unconnected, // at start, after a failed attempt, after a lost connection
    Attempting,  // an attempt runs on the GUI thread
    Connected,   // a worker runs its loop
    Lost,        // the worker reports the loss and closes the port
    Ending,      // the program ends: no box, no button change
};

class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_UPDATE_MS = 250;
    static constexpr int UPDATE_PERIOD_MS = 500;
    // How long the end of the program waits for the worker to return.
    static constexpr std::chrono::milliseconds END_JOIN_BOUND{150};

    // view is called on the GUI thread only; guiContext is the object whose
    // thread runs those calls (the main window).
    DeviceLink(LinkView &view, QObject *guiContext, PortEnumerator enumerate);
    ~DeviceLink() override;

    KitSession &session() { return m_session; }
    LinePort &ser() { return m_session.port(); }
    LinkState &state() { return m_state; }
    LinkPhase phase() const { return m_phase; }

    // True while a worker owns the port: connected, or reporting a loss.
    bool running() const;
    // True when no worker thread exists or the last one has returned.
    bool workerFinished() const { return m_worker.finished(); }

    // A whole connection attempt; does nothing while a link runs.
    void funAutoConnect();
    // Exit: a running worker is told to stop and closes its own port (the
    // GUI thread does not wait for it); otherwise the port is closed here.
    void exitLink();
    // End of the program: stop the worker, let it close its port, join it
    // (at most `bound` when given). False when the worker did not return.
    bool shutdown(std::optional<std::chrono::milliseconds> bound = std::nullopt);

    void RequestUpdate();

private:
    void funNoConnection();
    void handOver();
    void QueueHandler();
    void funUpdGUIQuick();
    void funDisconnected();
    void handBackPort();

    LinkView &m_view;
    PortEnumerator m_enumerate;
    KitSession m_session;
    LinkState m_state;
    std::atomic<LinkPhase> m_phase{LinkPhase::Unconnected};
    GuiDispatcher m_gui;
    QTimer m_updateTimer;
    WorkerThread m_worker;
};
