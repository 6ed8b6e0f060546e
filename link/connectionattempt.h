#pragma once
// One connection attempt over a list of candidate ports: each is opened and
// identified in turn, in the order given, on the calling thread. A candidate
// that fails is closed before the next is tried. Once *stop is set no further
// candidate is tried.

#include "kitsession.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

// What an attempt reports as soon as it learns it.
class AttemptView {
public:
    virtual ~AttemptView() = default;
    virtual void showPowerVersion(const QString &version) = 0;
    virtual void showTecVersion(const QString &version) = 0;
};

// The name of the connected port, left open on session; empty when every
// candidate failed (the session's port is then closed).
std::optional<QString> tryCandidates(KitSession &session, const QStringList &portlist, AttemptView &view,
                                     const std::atomic_bool *stop = nullptr);
