#pragma once
// Decides from a stream of status samples when a sweep point has settled.

#include <optional>

namespace sweep {

class SettleDetector {
public:
    // tolerance in volts, hold in seconds.
    SettleDetector(double tolerance, double hold, bool requireTempOk);

    // Forgets the samples so far: the next sample inside starts a new hold.
    void reset();

    // One status sample at `time` (seconds, any monotonic origin). The
    // measured bias is empty when the kit's text was no number; such a sample
    // is outside. Returns settled().
    bool add(double time, std::optional<double> measured, double setPoint, bool tempOk);

    // Every sample since one at least `hold` seconds ago was inside:
    // |measured - setPoint| within the tolerance and, when required, TempOK.
    bool settled() const { return m_settled; }

    // How long the samples have stayed inside, up to the latest one; 0 when
    // the latest was outside.
    double insideFor() const { return m_insideSince ? m_latest - *m_insideSince : 0.0; }

private:
    double m_tolerance;
    double m_hold;
    bool m_requireTempOk;
    std::optional<double> m_insideSince;
    double m_latest = 0.0;
    bool m_settled = false;
};

} // namespace sweep
