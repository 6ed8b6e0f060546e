/*
 * Opens and identifies the candidates one by one through the session, passing board versions to
 * the view as they are read, until one connects or the stop flag is seen between two candidates.
 */
#include "connectionattempt.h"

#include "openfailure.h"

std::optional<QString> tryCandidates(KitSession &session, const QStringList &portlist, AttemptView &view,
                                     const std::atomic_bool *stop)
{
    for (const QString &port : portlist) {
        if (stop && *stop)
            break;
        if (!session.open(port)) {
            const LinePort &failed = session.port();
            reportOpenFailure(port, failed.openError(), failed.openErrorText());
        } else {
            const Identification id = session.identify();
            // Shown even if this candidate is then given up, since the TEC exchange can still fail
            // after it.
            if (id.powerVersion)
                view.showPowerVersion(*id.powerVersion);
            if (id.connected) {
                if (id.tecVersion)
                    view.showTecVersion(*id.tecVersion);
                return port;
            }
        }
        // Never keep another device's port open while trying the next one.
        session.close();
    }
    return std::nullopt;
}
