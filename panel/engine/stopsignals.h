#pragma once
// Stop signals (SIGTERM, SIGINT, SIGHUP, ...) turned into a call on the thread
// that installs them: the signal latch's pipe, watched by a QSocketNotifier.
//
// Each signal kind is handled once: its handler is reset as it runs, so a
// second signal of the same kind while the program is ending takes the
// default action and ends the process at once.

#include "link/signallatch.h"

#include <QObject>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(int signal)>;

    // onSignal runs from the calling thread's event loop, once for the first
    // signal of each kind. A signal that is ignored at the call stays ignored.
    // One instance at a time; destroying it puts back the actions it found.
    static std::unique_ptr<StopSignals> install(std::initializer_list<int> kinds, Handler onSignal);
    ~StopSignals() override;

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    StopSignals(std::initializer_list<int> kinds, Handler onSignal);
    void deliver();

    SignalLatch m_latch;
    Handler m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
