#pragma once
// The one driver of the bias ramp. It sends one step at a time, at most one
// per ramp tick, confirms each by reading the kit's status back before the
// next, and stops between steps when asked. A retarget continues from the
// last set point the kit confirmed. Times are monotonic seconds from any
// origin, so a program's own clock (or a test's) drives it.

#include "kitsession.h"
#include "kitstatus.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

struct RampStepResult {
    enum class Outcome {
        Confirmed, // the kit reports the set point sent
        NotTaken,  // the kit still reports another set point after the confirmation bound
        LinkFailed, // the command or a status exchange failed
        Aborted,   // the program was told to stop at once; the step may have gone out
    };
    Outcome outcome = Outcome::LinkFailed;
    bool sent = true;              // the set point went out, or may have
    std::optional<KitStatus> last; // the last status read, if any
    KitSession::Status failure;    // the failed exchange, for LinkFailed
};

// Sends one bias set point and confirms it by read-back.
using RampSender = std::function<RampStepResult(double volts)>;

// The sender for a program that owns a session: "PVB", then the quick status
// until the kit reports the set point (KitCommand's read-back rule) or bound passes.
RampSender sessionRampSender(KitSession &session, std::chrono::milliseconds bound);

class BiasRamp {
public:
    explicit BiasRamp(double rate) : m_rate(rate) {}

    double rate() const { return m_rate; }
    void setRate(double rate) { m_rate = rate; }

    // The set point the kit reports, which the ramp moves from; empty while
    // none reads as a number (then the ramp cannot move).
    std::optional<double> position() const { return m_position; }
    void setPosition(std::optional<double> volts);

    double target() const { return m_target; }
    // Continues from the last confirmed set point, at the rate.
    void setTarget(double volts) { m_target = volts; }
    // Holds where the kit's set point is now.
    void hold();

    bool moving() const { return m_position && *m_position != m_target; }
    // When the next step may go out (seconds, the clock of the calls below).
    double nextStepAt() const;
    // The step due at `now`, if one is.
    std::optional<double> stepDue(double now) const;
    // What became of a step sent at sentAt: confirmed, it is the new
    // position; not taken, the ramp holds at what the kit reports.
    void record(double sent, const RampStepResult &result, double sentAt);

private:
    double m_rate;
    std::optional<double> m_position;
    double m_target = 0.0;
    std::optional<double> m_lastStepAt;
};

struct RampRun {
    enum class End { Reached, Stopped, NotTaken, LinkFailed, Aborted, NoStart };
    End end = End::NoStart;
    std::optional<double> lastSent; // the last set point that went out, or may have
    RampStepResult lastStep;        // the step the run ended on (NotTaken, LinkFailed, Aborted)
};

struct RampHooks {
    RampSender send;
    std::function<double()> now;                      // monotonic seconds
    std::function<void(double seconds)> waitFor;     // bounded, cut short by the program's stop request
    std::function<bool()> stopRequested;             // looked at before every step
    std::function<void(double setPoint, const RampStepResult &)> confirmed; // after each confirmed step; optional
};

// Moves the ramp to its target: Reached, or where and why it stopped. The
// ramp's position is the last set point the kit confirmed (or reports).
RampRun runRamp(BiasRamp &ramp, const RampHooks &hooks);

// Monotonic seconds on the steady clock, for the programs' ramps.
double rampClockSeconds();
