#pragma once
// The TempOK interlock of `log` and `track` (--off-after-temp-loss S): once
// TempOK has been No for S seconds with the bias supply on, the bias goes to
// the safe state as `evalkit off` takes it there, and the run ends. Nothing
// switches the bias back on.

#include "link/kit.h"
#include "output/progress.h"
#include "run/runcontext.h"
#include "link/templosswatch.h"

#include <optional>
#include <string>

class TempLossOff {
public:
    // delaySeconds empty: never. rate: how fast the set point goes down (V/s).
    TempLossOff(std::optional<double> delaySeconds, double rate, double confirmSeconds);

    // After each reading: empty while the run goes on; otherwise the run's
    // exit code (3 once the bias is off, as TempOK did not come back in
    // time; the ramp's or the switch's own when the safe state could not be
    // reached) and `why` says what happened.
    std::optional<int> check(Kit &session, const RunContext &context, const KitStatus &status,
                             Progress &progress, std::string &why);

private:
    bool m_on;
    TempLossWatch m_watch;
    double m_rate;
    double m_confirmSeconds;
};
