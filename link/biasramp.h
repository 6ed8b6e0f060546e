#pragma once
// The bias ramp: where the next set point lies (pure functions over volts and
// seconds, on the kit's grid, never further than the rate allows), and
// BiasRamp, which keeps a ramp's position, target and pace on the steady
// clock, so every program that steps it asks it when the next step is due.

#include "kit.h"
#include "kitstatus.h"

#include <chrono>
#include <optional>

// The longest step a ramp at this rate takes: rate × the ramp tick, but at
// least one grid step (a slow ramp steps one grid step at a time, less often).
double rampLargestStep(double rate);

// The next set point on the way from position to target, elapsedSeconds
// after the last step went out: at most rate × elapsed and at most
// rampLargestStep(rate) away, on the kit's 0.01 V grid (rounded towards the
// position, so a step is never longer than allowed). The target itself once
// it lies within reach, so the last step lands on it exactly. position itself
// while no grid step fits yet.
double rampNextSetPoint(double position, double target, double rate, double elapsedSeconds);

// Seconds after a step until the next one is due: one tick, or the time one
// grid step takes at a slower rate.
double rampStepInterval(double rate);

// What became of one set point sent and read back (a bias step, or any
// command confirmed by read-back).
//
// A read-back that does not confirm has one meaning in every program (the
// sweep, track, calibrate, set and off, the device): the step was not taken,
// as far as the program can tell. That covers a kit that still reports
// another set point after the confirmation bound, and a status reply that
// came but could not be used (or did not come) while the port still works;
// then `last` is empty and `failure` says what was wrong with the reply. The
// ramp holds at what the kit reports (BiasRamp::record) and is not driven
// further. Only a port that failed is LinkFailed, and only the program's stop
// request (a second Ctrl-C, the device stopping) is Aborted. A step the far
// end refused outright (a device's own checks, access control, another
// client's lock) is Refused: it did not go out, the ramp holds where it was,
// and nothing retries it. The rule is
// coded once, in confirmTaken (commandconfirmation.cpp); a link of a program's
// own (a test's fake) keeps to it.
struct RampStepResult {
    enum class Outcome {
        Confirmed,  // the kit reports the set point sent
        NotTaken,   // the read-back did not confirm: another set point, or no usable reply
        LinkFailed, // the port failed, sending or reading back
        Aborted,    // the program was told to stop at once; the step may have gone out
        Refused,    // the far end refused it (refusal says why); it did not go out
    };
    Outcome outcome = Outcome::LinkFailed;
    bool sent = true;              // the set point went out, or may have
    std::optional<KitStatus> last; // the status that did not confirm (NotTaken), if one was usable
    Kit::Status failure;           // the failed exchange: LinkFailed, Aborted, NotTaken without last
    QString refusal;               // Refused: the far end's own words
};

class BiasRamp {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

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
    // The step due at `now`, if one is.
    std::optional<double> stepDue(TimePoint now) const;
    // When to look again, seen at `now`: now while a step is due, the time
    // the next one falls due, or empty while the ramp does not move. A
    // program that steps the ramp sleeps until then (or until its own
    // business), never on a clock of its own.
    std::optional<TimePoint> nextWake(TimePoint now) const;
    // What became of a step sent at sentAt: confirmed, it is the new
    // position; not taken, the ramp holds at what the kit reports.
    void record(double sent, const RampStepResult &result, TimePoint sentAt);

private:
    Clock::duration stepInterval() const;

    double m_rate;
    std::optional<double> m_position;
    double m_target = 0.0;
    std::optional<TimePoint> m_lastStepAt;
};

// A time on the ramp's clock as the rules that count in seconds take it
// (compensation's readings, the TempOK watch): seconds since the clock's
// epoch. The one conversion, so that every program's times compare.
double clockSeconds(BiasRamp::TimePoint at);
