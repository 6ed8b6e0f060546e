/*
 * Decides what one temperature reading does to the bias target, and puts that decision into words.
 * compensationStep runs the reading through a chain of checks, the first failure ending in a hold;
 * a reading that passes goes through the breakdown model, then the grid, the clamps and the
 * dead-band. Nothing is kept between calls: the caller passes in the last accepted reading and the
 * target in force. The text functions work from the finished step and the same parameters, without
 * deciding anew.
 */
#include "compensation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QString volts(double v) { return QString::number(v, 'f', 2); }
QString number(double v) { return QString::number(v, 'g', 10); }
QString degrees() { return QString::fromUtf8("\u00B0C"); }

// Gives the complaint about one value, or empty when it is in range. NaN is tested by itself
// first, so that its message does not quote a range.
std::optional<QString> outside(const char *what, double value, Range range, const char *unit)
{
    if (std::isnan(value))
        return QStringLiteral("The %1 must be a number, not NaN.").arg(QLatin1String(what));
    if (!range.contains(value))
        return QStringLiteral("The %1 %2 %4 is outside %3 to %5 %4.")
            .arg(QLatin1String(what), number(value), number(range.min), QString::fromUtf8(unit), number(range.max));
    return std::nullopt;
}

// Changes only the outcome and the reason: the target stays as compensationStep preset it, the set
// point in force.
CompensationStep holding(CompensationStep step, CompensationStep::Why why)
{
    step.outcome = CompensationStep::Outcome::Hold;
    step.why = why;
    return step;
}

} // namespace

iv::VbdModel vbdModel(const CompensationParams &params)
{
    // Filled by position, so the order must stay that of VbdModel's fields: Vbd0, T0, k1, k2.
    return {params.breakdownRef, params.referenceTemp, params.k1VPerK, params.k2VPerK2};
}

// Replaces the four model values only; the calibrated range, overvoltage and ceiling stay as they
// were.
void setVbdModel(CompensationParams &params, const iv::VbdModel &model)
{
    params.breakdownRef = model.vbd0V;
    params.referenceTemp = model.t0Celsius;
    params.k1VPerK = model.k1VPerK;
    params.k2VPerK2 = model.k2VPerK2;
}

double breakdownVoltage(const CompensationParams &params, double celsius)
{
    return iv::vbdAt(vbdModel(params), celsius);
}

std::optional<QString> compensationParamsProblem(const CompensationParams &p)
{
    using namespace CompensationLimits;
    // The first problem in this order is the one reported. The coefficients are converted because
    // their limits are in mV/K and mV/K²: a k1 of 0.054 V/K is checked as 54.
    for (auto problem : {outside("breakdown voltage", p.breakdownRef, BREAKDOWN_REF, "V"),
                         outside("reference temperature", p.referenceTemp, REFERENCE_TEMP, "\u00B0C"),
                         outside("temperature coefficient", iv::toMilli(p.k1VPerK), COEFFICIENT, "mV/K"),
                         outside("quadratic temperature coefficient", iv::toMilli(p.k2VPerK2), COEFFICIENT2,
                                 "mV/K\u00B2"),
                         outside("overvoltage", p.overvoltage, OVERVOLTAGE, "V"),
                         outside("maximum bias", p.maxBias, MAX_BIAS, "V"),
                         outside("maximum extrapolation", p.maxExtrapolation, MAX_EXTRAPOLATION, "K")})
        if (problem)
            return problem;
    return std::nullopt;
}

// Warns without refusing. A k1 given as 0.054 mV/K is outside the usual range, but a thousand
// times it, 54, is inside, so the sentence adds that 0.054 V/K would be 54 mV/K.
std::optional<QString> unusualCoefficient(const CompensationParams &params)
{
    const Range usual = CompensationLimits::USUAL_COEFFICIENT;
    const double k1 = iv::toMilli(params.k1VPerK); // mV/K, as it was given
    // NaN gets no warning here; compensationParamsProblem reports it.
    if (std::isnan(k1) || usual.contains(k1))
        return std::nullopt;
    QString sentence = QStringLiteral("the temperature coefficient %1 mV/K is far from any SiPM's (%2 to %3 mV/K)")
                           .arg(number(k1), number(usual.min), number(usual.max));
    // A k1 typed in V/K reads as mV/K a thousand times too small.
    if (usual.contains(iv::toMilli(k1)))
        sentence += QStringLiteral("; %1 V/K would be %2 mV/K").arg(number(k1), number(iv::toMilli(k1)));
    return sentence + QStringLiteral("; it is used as given, in mV/K");
}

CompensationStep compensationStep(const CompensationParams &params, const CompensationInput &input)
{
    using Why = CompensationStep::Why;
    using namespace CompensationLimits;
    CompensationStep step;
    // These fields have no defaults of their own, so they are set before the first return; a hold
    // then carries NaN, not an indeterminate value, for whatever was not worked out.
    step.temperature = input.temperature.value_or(NaN);
    step.breakdown = NaN;
    step.wanted = NaN;
    // Preset to the target in force, which Hold and Unchanged both hand back; only Follow
    // overwrites it.
    step.target = input.setPoint.value_or(NaN);
    step.age = input.now - input.readAt;
    step.previous = input.previous;

    // Link and age come before the value itself, so a reading that is old because the link is down
    // is put down to the link, and an old value is not judged at all.
    if (input.linkLost)
        return holding(step, Why::LinkLost);
    if (step.age > input.staleAfter)
        return holding(step, Why::Stale);
    if (!input.temperature || !std::isfinite(*input.temperature))
        return holding(step, Why::Missing);
    const double t = *input.temperature;
    if (!PLAUSIBLE_TEMPERATURE.contains(t))
        return holding(step, Why::OutOfRange);
    // Readings 0.5 s apart may differ by 5 × 0.5 + 0.01 = 2.51 K. A reading with the same time as
    // the previous one skips the check. Since previous is the last accepted reading, the allowance
    // grows while readings are held: a lasting 10 K change passes after about 2 s. The factor 1 +
    // 1e-6 absorbs rounding in a change of exactly one sensor step.
    if (input.previous && input.readAt > input.previous->at
        && std::abs(t - input.previous->celsius)
               > MAX_TEMPERATURE_RATE * (input.readAt - input.previous->at) + TEMPERATURE_READING_STEP * (1 + 1e-6))
        return holding(step, Why::TooFast);

    if (params.calibratedRange) {
        const Range &range = *params.calibratedRange;
        // Distance to the nearer end, 0 inside: for 10 to 30 °C, a reading of 33 gives 3 K and is
        // followed under a 5 K allowance, while 36 gives 6 K and holds.
        step.extrapolation = std::max({range.min - t, t - range.max, 0.0});
        if (step.extrapolation > params.maxExtrapolation)
            return holding(step, Why::BeyondCalibration);
    }

    // With Vbd0 24.5 V at 20 °C, k1 0.054 V/K and k2 0, a reading of 25 °C gives 24.77 V; an
    // overvoltage of 3 V then wants 27.77 V.
    step.breakdown = breakdownVoltage(params, t);
    step.wanted = step.breakdown + params.overvoltage;
    // On the kit's grid; never above the ceiling.
    const double grid = KitLimits::VBIAS_GRID;
    // The kit's own limit applies even if maxBias was set higher.
    const double ceiling = std::min(params.maxBias, KitLimits::VBIAS.max);
    // Rounding to the nearest step can go up, so the ceiling is compared after it, not before.
    double target = std::round(step.wanted / grid) * grid;
    if (target > ceiling) {
        // Rounds down, as a ceiling need not lie on the grid: 30.005 V gives 30.00 V. The 1e-9
        // keeps a ceiling that is on the grid from losing a whole step when its quotient comes out
        // just under an integer.
        target = std::floor(ceiling / grid + 1e-9) * grid;
        step.clamp = CompensationStep::Clamp::MaxBias;
    } else if (target < KitLimits::VBIAS.min) {
        // Reached when a negative overvoltage outweighs the breakdown voltage.
        target = KitLimits::VBIAS.min;
        step.clamp = CompensationStep::Clamp::Zero;
    }
    target = std::round(target * 100.0) / 100.0; // 28.61, not 28.610000000000003
    // The tolerance keeps 28.61 − 28.60 (0.00999999… as doubles) a move.
    constexpr double tolerance = 1e-9;
    // Without a set point in force there is nothing to compare with, so the first accepted reading
    // gives Follow. An Unchanged step keeps any clamp set above.
    if (input.setPoint && std::abs(target - *input.setPoint) < DEAD_BAND - tolerance) {
        step.outcome = CompensationStep::Outcome::Unchanged;
        return step;
    }
    step.outcome = CompensationStep::Outcome::Follow;
    step.target = target;
    return step;
}

namespace {

// "10.00 to 30.00 °C"
QString rangeText(const Range &range)
{
    return QStringLiteral("%1 to %2 %3").arg(volts(range.min), volts(range.max), degrees());
}

} // namespace

std::optional<QString> extrapolationNote(const CompensationParams &params, const CompensationStep &step)
{
    // A held step gets no note, since describeCompensation already gives its reason.
    if (!params.calibratedRange || !step.accepted() || step.extrapolation <= 0.0)
        return std::nullopt;
    return QStringLiteral("the temperature %1 %2 is %3 K outside the calibrated range %4: Vbd(T) is extrapolated "
                          "(up to %5 K is allowed)")
        .arg(volts(step.temperature), degrees(), volts(step.extrapolation), rangeText(*params.calibratedRange),
             number(params.maxExtrapolation));
}

QString describeCompensation(const CompensationParams &params, const CompensationStep &step)
{
    using Why = CompensationStep::Why;
    // The target is NaN when nothing was in force yet; the text then names no voltage.
    const QString held = std::isfinite(step.target) ? QStringLiteral("holding %1 V").arg(volts(step.target))
                                                    : QStringLiteral("holding");
    // Each hold reason returns its own sentence; only None goes on to the "following" text, which
    // therefore covers Unchanged too.
    switch (step.why) {
    case Why::LinkLost:
        return QStringLiteral("%1: the link to the kit is lost").arg(held);
    case Why::Stale:
        return QStringLiteral("%1: no temperature reading for %2 s").arg(held, QString::number(step.age, 'f', 1));
    case Why::Missing:
        return QStringLiteral("%1: the kit reports no temperature").arg(held);
    case Why::OutOfRange:
        return QStringLiteral("%1: the temperature %2 %3 is outside %4 to %5 %3 (a sensor fault?)")
            .arg(held, volts(step.temperature), degrees(),
                 number(CompensationLimits::PLAUSIBLE_TEMPERATURE.min),
                 number(CompensationLimits::PLAUSIBLE_TEMPERATURE.max));
    case Why::TooFast:
        return QStringLiteral("%1: the temperature jumped from %2 to %3 %4, faster than a TEC moves (%5 K/s)")
            .arg(held, volts(step.previous ? step.previous->celsius : NaN), volts(step.temperature), degrees(),
                 number(CompensationLimits::MAX_TEMPERATURE_RATE));
    case Why::BeyondCalibration:
        return QStringLiteral("%1: the temperature %2 %3 is %4 K outside the calibrated range %5, more than the %6 K "
                              "of extrapolation allowed")
            .arg(held, volts(step.temperature), degrees(), volts(step.extrapolation),
                 params.calibratedRange ? rangeText(*params.calibratedRange) : QString(),
                 number(params.maxExtrapolation));
    case Why::None:
        break;
    }
    QString sentence = QStringLiteral("following: Vov %1 V at %2 %3 \u2192 bias %4 V")
                           .arg(volts(params.overvoltage), volts(step.temperature), degrees(), volts(step.target));
    switch (step.clamp) {
    case CompensationStep::Clamp::MaxBias:
        // Quotes the sum before the clamp, so the reader sees how much was cut off.
        sentence += QStringLiteral(", clamped to the maximum bias (Vbd + Vov is %1 V)").arg(volts(step.wanted));
        break;
    case CompensationStep::Clamp::Zero:
        sentence += QStringLiteral(", clamped to 0 V (Vbd + Vov is %1 V)").arg(volts(step.wanted));
        break;
    case CompensationStep::Clamp::None:
        break;
    }
    if (step.extrapolation > 0.0 && params.calibratedRange)
        sentence += QStringLiteral(", %1 K outside the calibrated range %2")
                        .arg(volts(step.extrapolation), rangeText(*params.calibratedRange));
    return sentence;
}

QString compensationAction(const CompensationStep &step)
{
    using Why = CompensationStep::Why;
    switch (step.why) {
    case Why::LinkLost: return QStringLiteral("held: link lost");
    case Why::Stale: return QStringLiteral("held: stale");
    case Why::Missing: return QStringLiteral("held: missing");
    case Why::OutOfRange: return QStringLiteral("held: out of range");
    case Why::TooFast: return QStringLiteral("held: too fast");
    case Why::BeyondCalibration: return QStringLiteral("held: beyond calibration");
    case Why::None: break;
    }
    // A clamp outranks the outcome: a bias resting at its ceiling logs "clamped" on each accepted
    // reading, whether or not the target moved.
    if (step.clamp != CompensationStep::Clamp::None)
        return QStringLiteral("clamped");
    return step.outcome == CompensationStep::Outcome::Follow ? QStringLiteral("followed") : QStringLiteral("unchanged");
}
