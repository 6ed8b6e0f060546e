#pragma once
// Temperature compensation of the bias, as pure functions: a SiPM's breakdown
// voltage rises with its temperature, so the bias that keeps its overvoltage
// constant is Vbd(T) + Vov, with
//     Vbd(T) = Vbd0 + k1·(T − T0) + k2·(T − T0)².
// compensationStep() decides, for one temperature reading, whether the bias
// follows (and to which target) or holds where it is, and why. Moving the
// set point is the ramp's job (biasramp.h); switching the bias supply on is
// never compensation's.

#include "kitlimits.h"
#include "ivcurve/vbdmodel.h"

#include <QString>
#include <optional>

struct CompensationParams {
    double breakdownRef = 0.0;         // V, Vbd0: the breakdown voltage at referenceTemp
    double referenceTemp = 25.0;       // °C, T0
    double k1VPerK = 0.0;              // V/K (mV/K only on the command line, in files and attributes)
    double k2VPerK2 = 0.0;             // V/K²
    double overvoltage = 0.0;          // V, Vov
    double maxBias = KitLimits::VBIAS.max; // V, the user's own ceiling, at most the kit's
    // The temperatures the model was measured over (a profile's), °C; empty:
    // not known, every plausible temperature is followed. Beyond it by more
    // than maxExtrapolation the model is a guess: the set point holds.
    std::optional<Range> calibratedRange;
    double maxExtrapolation = 5.0; // K
};

namespace CompensationLimits {
inline constexpr Range BREAKDOWN_REF{0.0, 50.0};      // V
inline constexpr Range REFERENCE_TEMP{-60.0, 60.0};   // °C
// The coefficients' ranges are in the units they are given in (mV/K, mV/K²).
inline constexpr Range COEFFICIENT{0.0, 500.0};       // mV/K (published SiPMs: about 20 to 65)
// Every SiPM's k1 we know lies here: one outside is more likely a V/K typed
// as mV/K (0.054) than a SiPM's. Said, not refused.
inline constexpr Range USUAL_COEFFICIENT{15.0, 100.0}; // mV/K
// No SiPM has a k1 outside this, a unit mix-up does: a profile with one is
// refused (a typed --coefficient is only warned of, as above).
inline constexpr Range SENSIBLE_COEFFICIENT{5.0, 150.0}; // mV/K
inline constexpr Range MAX_EXTRAPOLATION{0.0, 100.0};    // K
inline constexpr Range COEFFICIENT2{-50.0, 50.0};     // mV/K²
inline constexpr Range OVERVOLTAGE{-50.0, 50.0};      // V (below zero: under breakdown, as IV scans go)
inline constexpr Range MAX_BIAS = KitLimits::VBIAS;   // V
// What the kit's sensor can read on a working kit: a TEC pulls the SiPM at
// most about 70 K below ambient, and a lab is not hotter than this. A reading
// outside is a sensor or wiring fault, not a temperature to follow.
inline constexpr Range PLAUSIBLE_TEMPERATURE{-60.0, 60.0}; // °C
// No TEC moves the SiPM's temperature faster than this (a few K/s at full
// current); a faster change between two readings is a glitch.
inline constexpr double MAX_TEMPERATURE_RATE = 5.0; // K/s
// The kit reads its temperature to a hundredth of a kelvin, so a change of
// one such step between two readings is never a jump, however close they
// come (a TEC at 3 K/s crosses one every 3 ms).
inline constexpr double TEMPERATURE_READING_STEP = 0.01; // K
// A new target only once it moved this far from the one in force: the kit's grid.
inline constexpr double DEAD_BAND = KitLimits::VBIAS_GRID; // V
} // namespace CompensationLimits

// A coefficient far from any SiPM's, as a sentence with the unit; empty
// when it is a usual one.
std::optional<QString> unusualCoefficient(const CompensationParams &params);

// The parameters' model, and back.
iv::VbdModel vbdModel(const CompensationParams &params);
void setVbdModel(CompensationParams &params, const iv::VbdModel &model);

// Vbd(T) in volts (iv::vbdAt).
double breakdownVoltage(const CompensationParams &params, double celsius);

// Why the parameters cannot be used (a value NaN or outside its range), as a
// sentence naming the parameter; empty when they can.
std::optional<QString> compensationParamsProblem(const CompensationParams &params);

struct TemperatureSample {
    double celsius = 0.0;
    double at = 0.0; // s, monotonic
};

struct CompensationInput {
    std::optional<double> temperature; // °C, the latest reading; empty: the kit sent none as a number
    double readAt = 0.0;               // s (monotonic), when that reading was taken
    double now = 0.0;                  // s, the same clock
    double staleAfter = 1.0;           // s: a reading older than this is stale (two poll periods)
    bool linkLost = false;
    std::optional<TemperatureSample> previous; // the last reading a step accepted, for the rate check
    std::optional<double> setPoint;    // V, the target in force; empty: none yet
};

struct CompensationStep {
    enum class Outcome {
        Follow,    // a new target, at least the dead-band away from the one in force
        Unchanged, // the target in force is still right (within the dead-band)
        Hold,      // the temperature cannot be trusted: keep the set point, see why
    };
    enum class Why { None, LinkLost, Stale, Missing, OutOfRange, TooFast, BeyondCalibration };
    enum class Clamp { None, Zero, MaxBias };

    Outcome outcome = Outcome::Hold;
    Why why = Why::None;
    Clamp clamp = Clamp::None;
    double temperature;         // °C, the reading looked at; NaN when missing
    double breakdown;           // V, Vbd(temperature); NaN unless the reading was accepted
    double wanted;              // V, Vbd + Vov before the clamp; NaN unless accepted
    double target;              // V: the new target (Follow; on the kit's grid), else the one in force (NaN when none)
    double age = 0.0;           // s, how old the reading was
    double extrapolation = 0.0; // K the reading lies outside params.calibratedRange; 0 inside or when none
    std::optional<TemperatureSample> previous; // for TooFast: the reading it jumped from

    // The reading was used: the caller keeps it as the next step's previous.
    bool accepted() const { return outcome != Outcome::Hold; }
};

CompensationStep compensationStep(const CompensationParams &params, const CompensationInput &input);

// A reading followed outside the calibrated range (within the extrapolation
// allowed), as a sentence naming the range; empty inside it or when held.
std::optional<QString> extrapolationNote(const CompensationParams &params, const CompensationStep &step);

// What the step does, in one line: "following: Vov 3.00 V at 24.87 °C →
// bias 54.61 V", with the clamp said, or "holding 54.61 V: …" and why.
QString describeCompensation(const CompensationParams &params, const CompensationStep &step);

// One word for a log's column: "followed", "unchanged", "clamped", or
// "held: stale", "held: link lost", "held: missing", "held: out of range",
// "held: too fast", "held: beyond calibration".
QString compensationAction(const CompensationStep &step);
