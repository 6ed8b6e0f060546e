#pragma once
// Temperature compensation as every program runs it: fed one reading at a
// time, the runner answers with the step (follow, unchanged, or hold and
// why). It keeps what lies between readings: the last reading it accepted
// (for the rate check), whether a jump holds it, and when a reading is too
// old to follow. Every program that compensates drives its ramp from it, so
// one table of readings tests them all. Pure: the caller gives the times (on
// the ramp's clock, clockSeconds) and the target in force, and moves the set
// point itself.

#include "compensation.h"

#include <optional>

// One temperature reading as compensation takes it.
struct TemperatureReading {
    std::optional<double> celsius; // empty: the kit sent none as a number
    double at = 0.0;               // s (monotonic, clockSeconds): when it was read
    bool linkLost = false;         // the link to the kit is lost: no reading to trust
};

class CompensationRunner {
public:
    // How often the caller takes readings (its interval or poll period).
    explicit CompensationRunner(double intervalSeconds = 1.0) : m_interval(intervalSeconds) {}

    // A reading older than this holds the set point: two intervals, and at
    // least MIN_STALE_SECONDS, since the exchange that brings a reading takes
    // time of its own (a kit that answers late takes longer than a short
    // interval).
    double staleAfter() const;
    static constexpr double MIN_STALE_SECONDS = 1.0;

    // What compensation makes of `reading` at `now` (same clock), with
    // `setPoint` the target in force (empty: none yet). A reading it
    // accepts is the next one's comparison.
    CompensationStep feed(const CompensationParams &params, const TemperatureReading &reading, double now,
                          std::optional<double> setPoint);
    // The same answer without keeping anything: what a client is told
    // between readings.
    CompensationStep judge(const CompensationParams &params, const TemperatureReading &reading, double now,
                           std::optional<double> setPoint) const;

    // Compensation switched on anew (or by an operator again, to take the
    // temperature as it reads now): no reading before the next one, no hold.
    void restart();

    // The last reading a step accepted; empty before the first.
    const std::optional<TemperatureSample> &lastAccepted() const { return m_previous; }

    // A jump holds the set point until a reading is continuous again with
    // the last accepted one. Comparing with the last accepted reading over
    // all the time since would let any jump that persists through after
    // ΔT ÷ MAX_TEMPERATURE_RATE (a sensor that reads 30 K high: 6 s), so the
    // time allowed is only that since the reading before, and at most
    // staleAfter(): the SiPM is taken to be where it was last trusted.
    bool jumpHeld() const { return m_jumpHeld; }

private:
    std::optional<TemperatureSample> comparison(double at) const;

    double m_interval;
    std::optional<TemperatureSample> m_previous;
    bool m_jumpHeld = false;
    double m_lastSeenAt = 0.0;   // s, the latest reading looked at while jump-held
    double m_seenBefore = 0.0;   // s, the one before it
};

// One reading on its own, with nothing before it to compare and no target
// in force: the bias it gives, or why it gives none.
CompensationStep compensationAt(const CompensationParams &params, std::optional<double> celsius);
