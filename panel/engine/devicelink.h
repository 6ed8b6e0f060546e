#pragma once
// The link to the kit, from the connection attempt to the end of the
// program. It owns the link's life as one phase, changed only through
// transition() on the GUI thread, and one LinkWorker per run, which does the
// attempt and then the worker loop on its own thread. The window draws what
// this reports and never decides about the link.

#include "link/discovery.h"
#include "link/kitsession.h"
#include "linkphase.h"
#include "linkstate.h"
#include "linkworker.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class DeviceLink : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_UPDATE_MS = 250;
    static constexpr int UPDATE_PERIOD_MS = 500;
    // How long the end of the program waits for the worker to return.
    static constexpr std::chrono::milliseconds END_JOIN_BOUND{150};

    explicit DeviceLink(PortEnumerator enumerate);
    ~DeviceLink() override;

    LinkPhase phase() const { return m_phase; }
    // Moves the phase from `from` to `to` and emits phaseChanged; refused
    // (false, nothing changes) when the phase is not `from` or the move is
    // not a legal one.
    bool transition(LinkPhase from, LinkPhase to);

    LinkState &state() { return m_state; }
    // True while connected or telling the operator about a loss.
    bool running() const { return m_phase == LinkPhase::Connected || m_phase == LinkPhase::Lost; }
    // True when no worker thread exists or the last one has returned (its
    // port is closed then).
    bool workerFinished() const { return !m_worker || m_worker->finished(); }

    // Starts an attempt from Unconnected; does nothing in any other phase.
    void funAutoConnect();
    // Exit: the phase becomes Ending and a running worker is told to stop;
    // it closes its own port. The GUI thread does not wait for it.
    void exitLink();
    // End of the program: exitLink(), then join the worker (at most `bound`
    // when given). False when the worker did not return in time.
    bool shutdown(std::optional<std::chrono::milliseconds> bound = std::nullopt);

    void RequestUpdate();

signals:
    void phaseChanged(LinkPhase from, LinkPhase to);
    void powerVersionFound(const QString &version);
    void tecVersionFound(const QString &version);
    void statusRead(const KitSession::Status &status);
    // The two boxes: a receiver shows its box and returns once the operator
    // has dismissed it; the phase moves on afterwards.
    void noConnection();
    void connectionLost();

private:
    // The worker's reports, on the GUI thread; those of a run that is no
    // longer the current one are dropped.
    void connectWorker(LinkWorker &worker, int run);
    void onConnected();
    void funNoConnection();
    void funDisconnected();

    PortEnumerator m_enumerate;
    LinkState m_state;
    LinkPhase m_phase = LinkPhase::Unconnected;
    QTimer m_updateTimer;
    std::unique_ptr<LinkWorker> m_worker;
    int m_run = 0;
};
