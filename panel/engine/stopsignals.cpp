/*
 * Delivers caught stop signals to a callback on the Qt event loop: a notifier on the latch's
 * descriptor triggers deliver().
 */
#include "stopsignals.h"

#include <QSocketNotifier>

std::unique_ptr<StopSignals> StopSignals::install(std::initializer_list<int> kinds, Handler onSignal)
{
    return std::unique_ptr<StopSignals>(new StopSignals(kinds, std::move(onSignal)));
}

StopSignals::StopSignals(std::initializer_list<int> kinds, Handler onSignal)
    : m_latch(kinds, SignalLatch::Second::EndsProcess), m_onSignal(std::move(onSignal))
{
    // The initializer list has already built m_latch, so its descriptor exists here.
    m_notifier = new QSocketNotifier(m_latch.wakeFd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::deliver);
}

StopSignals::~StopSignals()
{
    // The notifier goes before the latch closes the pipe it watches.
    delete m_notifier;
}

void StopSignals::deliver()
{
    // One activation may yield several signals; each gets its own call.
    for (const int signal : m_latch.takeCaught())
        m_onSignal(signal);
}
