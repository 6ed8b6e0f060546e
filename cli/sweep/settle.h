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

private:
    double m_tolerance;
    double m_hold;
    bool m_requireTempOk;
    std::optional<double> m_insideSince;
    bool m_settled = false;
};

} // namespace sweep
