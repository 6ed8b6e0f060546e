#pragma once
// The interlock a lab asks for: when TempOK has been No for a given time
// while the bias supply is on, the bias goes to the safe state (ramped to
// 0 V, supply off). This watches the readings and says when that is due;
// carrying Off out is the program's. Nothing switches the bias back on.

#include "kitstatus.h"

#include <optional>

class TempLossWatch {
public:
    // delaySeconds 0: never.
    explicit TempLossWatch(double delaySeconds = 0.0) : m_delay(delaySeconds) {}

    double delay() const { return m_delay; }
    void setDelay(double seconds) { m_delay = seconds; }

    // One reading at `now` (monotonic seconds). True once TempOK has been No
    // for the delay with the bias supply on; a reading with TempOK Yes or the
    // bias supply off starts the count again.
    bool due(const KitStatus &status, double now);
    // Readings stopped (a lost link): the count starts again with the next.
    void reset() { m_since.reset(); }
    // Since when TempOK has been No with the bias supply on.
    std::optional<double> since() const { return m_since; }

private:
    double m_delay;
    std::optional<double> m_since;
};
