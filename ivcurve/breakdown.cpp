#include "breakdown.h"

#include "leastsquares.h"
#include "logderivative.h"
#include "numbertext.h"
#include "outliers.h"
#include "peaksearch.h"
#include "refinement.h"
#include "shownoffset.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace iv {
namespace {

// A saturated ammeter or a current limit: the current stays within 1 % of
// its highest value over at least plateauSpan. A real curve above breakdown
// rises by far more than that over 0.1 V.
std::string plateau(const UsableCurve &c, const IvSettings &s)
{
    const double highest = *std::max_element(c.current.begin(), c.current.end());
    int from = -1, to = -1;
    for (int i = 0; i < int(c.current.size()); ++i)
        if (c.current[i] >= 0.99 * highest) {
            if (from < 0)
                from = i;
            to = i;
        }
    if (c.bias[to] - c.bias[from] < s.plateauSpan)
        return {};
    return "the current stays within 1 % of its highest value, " + num(highest, 4) + " A, from " + num(c.bias[from])
           + " to " + num(c.bias[to]) + " V: a plateau, as from a saturated ammeter or a current limit";
}

struct Ild {
    double vbd = IvResult::NaN;
    double slope = IvResult::NaN;
    std::string problem;
};

// 1/LD fitted by a line over [vld + from, vld + to]; V_ILD is where it reaches 0.
Ild inverseLogDerivative(const UsableCurve &c, const std::vector<double> &ld, double vld, double from, double to)
{
    std::vector<double> x, y;
    for (std::size_t j = 0; j < c.bias.size(); ++j) {
        const double dv = c.bias[j] - vld;
        if (dv >= from - 1e-12 && dv <= to + 1e-12 && std::isfinite(ld[j]) && ld[j] > 0.0) {
            x.push_back(c.bias[j]);
            y.push_back(1.0 / ld[j]);
        }
    }
    Ild ild;
    const auto fit = x.size() >= 3 ? fitPolynomial(x, y, {}, 1, vld, to - from) : std::nullopt;
    if (!fit) {
        ild.problem = "too few points with a rising current from V_LD+" + num(from) + " to V_LD+" + num(to)
                      + " V for the inverse log-derivative";
        return ild;
    }
    ild.slope = fit->coefficients[1];
    if (!(ild.slope > 0.0)) {
        ild.problem = "1/LD does not rise from V_LD+" + num(from) + " to V_LD+" + num(to) + " V (slope "
                      + num(ild.slope, 3) + ")";
        return ild;
    }
    ild.vbd = vld - fit->coefficients[0] / ild.slope;
    return ild;
}

// A peak located on a curve with one window.
struct Located {
    int index = -1;
    double vbd = IvResult::NaN;
    double height = IvResult::NaN;
    bool refined = false;
    std::string problem;
    bool flat = false;
};

Located locate(const UsableCurve &c, const std::vector<double> &ld, double window, const IvSettings &s)
{
    Located found;
    const PeakChoice choice = choosePeak(c, ld, window, s);
    found.problem = choice.problem;
    found.flat = choice.flat;
    if (choice.index < 0)
        return found;
    found.index = choice.index;
    found.vbd = c.bias[choice.index];
    found.height = ld[choice.index];
    if (const auto vertex = refinedVertex(c, found.vbd, window, s)) {
        found.vbd = vertex->at;
        found.height = vertex->height;
        found.refined = true;
    }
    return found;
}

// The reading among the curve's points, as words.
std::string pointName(const UsableCurve &c, const std::vector<IvPoint> &points, int i)
{
    const int source = c.source[std::size_t(i)];
    return readingName(c.bias[std::size_t(i)], points[std::size_t(source)].row, source + 1);
}

LeftOutReading outlierAt(const UsableCurve &c, const std::vector<IvPoint> &points, int i, double factor)
{
    const int source = c.source[std::size_t(i)];
    return {c.bias[std::size_t(i)], points[std::size_t(source)].row, LeftOutKind::Outlier, factor, source + 1};
}

// The largest |shift| of a leave-one-out (a peak gone counts as infinite).
struct Worst {
    int index = -1; // into the curve
    double shift = 0.0;
};
Worst worstOf(const LeaveOneOut &loo)
{
    Worst worst;
    for (std::size_t k = 0; k < loo.points.size(); ++k) {
        const double size = std::isfinite(loo.shifts[k]) ? std::abs(loo.shifts[k]) : HUGE_VAL;
        if (worst.index < 0 || size > worst.shift)
            worst = {loo.points[k], size};
    }
    return worst;
}

std::string millivolts(double volts) { return std::isfinite(volts) ? num(volts * 1e3, 3) + " mV" : "without a peak"; }

// The readings missing or left out within reach of V_LD, beside those used there.
std::string missingNearPeak(const IvResult &r, const UsableCurve &c, double reach, const IvSettings &s)
{
    int missing = 0, used = 0;
    for (const LeftOutReading &m : r.leftOut)
        missing += std::abs(m.bias - r.vbd) <= reach;
    for (const double v : c.bias)
        used += std::abs(v - r.vbd) <= reach;
    if (missing == 0 || double(missing) <= s.missingNearPeak * double(missing + used))
        return {};
    return std::to_string(missing) + " of the " + std::to_string(missing + used) + " readings within ±" + num(reach)
           + " V of the peak at " + voltsText(r.vbd) + " V are missing or left out, more than "
           + num(s.missingNearPeak * 100.0) + " %: too few readings there to tell where it lies";
}

void addPeakWindow(IvResult &r, const UsableCurve &c, const std::vector<IvPoint> &points, double window,
                   const IvSettings &s)
{
    r.peakWindowFrom = r.vbd - window;
    r.peakWindowTo = r.vbd + window;
    double sum = 0.0, low = HUGE_VAL, high = -HUGE_VAL;
    int count = 0;
    for (std::size_t i = 0; i < c.bias.size(); ++i) {
        if (std::abs(c.bias[i] - r.vbd) > window * (1.0 + 1e-9))
            continue;
        r.peakPoints.push_back(c.source[i]);
        const double t = points[std::size_t(c.source[i])].temperature;
        if (std::isfinite(t)) {
            sum += t;
            low = std::min(low, t);
            high = std::max(high, t);
            ++count;
        }
    }
    std::sort(r.peakPoints.begin(), r.peakPoints.end());
    if (count == 0)
        return;
    r.peakTemperature = sum / count;
    r.peakTemperatureSpread = high - low;
    if (r.peakTemperatureSpread > s.peakTemperatureMove) {
        r.flags.emplace_back(FLAG_TEMPERATURE);
        r.notes.push_back("the temperature moves by " + num(r.peakTemperatureSpread, 3) + " K within ±" + num(window)
                          + " V of V_LD, more than " + num(s.peakTemperatureMove) + " K: the breakdown moved during the peak");
    }
}

void addEdgeFlag(IvResult &r, const UsableCurve &c, const IvSettings &s)
{
    const double below = r.vbd - c.bias.front(), above = c.bias.back() - r.vbd;
    const double belowNeeded = 2.0 * (s.window + s.refineHalfWidth), aboveNeeded = s.ildTo + s.window;
    if (below >= belowNeeded && above >= aboveNeeded)
        return;
    r.flags.emplace_back(FLAG_NEAR_EDGE);
    r.notes.push_back(below < belowNeeded
                          ? "the peak is near the scan's start: it begins " + num(below, 3) + " V below V_LD, less than "
                                + num(belowNeeded) + " V"
                          : "the peak is near the scan's end: it ends " + num(above, 3) + " V above V_LD, less than "
                                + num(aboveNeeded) + " V (the inverse log-derivative's range and the window)");
}

void addIldFlags(IvResult &r, const Ild &ild, const IvSettings &s)
{
    if (!ild.problem.empty()) {
        r.notes.push_back("no V_ILD: " + ild.problem);
        return;
    }
    if (ild.slope < s.ildSlopeMin || ild.slope > s.ildSlopeMax) {
        r.ildSlopeFlagged = true;
        r.flags.emplace_back(FLAG_ILD_SLOPE);
        r.notes.push_back("the slope of 1/LD, " + num(ild.slope, 3) + ", is outside " + num(s.ildSlopeMin) + " to "
                          + num(s.ildSlopeMax) + ": the curve above breakdown is not a usual SiPM's");
    }
    if (std::abs(r.vbd - ild.vbd) > s.ildAgreement) {
        r.ildDisagreementFlagged = true;
        r.flags.emplace_back(FLAG_ILD_DISAGREES);
        r.notes.push_back("V_LD and V_ILD differ by " + num(std::abs(r.vbd - ild.vbd), 3) + " V, more than "
                          + num(s.ildAgreement) + " V");
    }
}

// The spread: V_LD with each other window, V_ILD with each window and with
// its range shifted down and up.
void addSpread(IvResult &r, const UsableCurve &c, const Ild &ild, double step, const IvSettings &s)
{
    r.vbdSpread = 0.0;
    r.ildSpread = ild.problem.empty() ? 0.0 : IvResult::NaN;
    const auto widenIld = [&](const Ild &other) {
        if (ild.problem.empty() && other.problem.empty())
            r.ildSpread = std::max(r.ildSpread, std::abs(other.vbd - ild.vbd));
    };
    for (const double window : s.spreadWindows) {
        if (pointsPerWindow(window, step) < 3) {
            r.notes.push_back("the window ±" + num(window) + " V is left out of the spread: "
                              + coarseStepText(window, step));
            continue;
        }
        const std::vector<double> ld = logDerivative(c.bias, c.logCurrent, window);
        const Located other = locate(c, ld, window, s);
        if (!other.problem.empty()) {
            r.notes.push_back("no peak with the window ±" + num(window) + " V, left out of the spread: " + other.problem);
            continue;
        }
        r.vbdSpread = std::max(r.vbdSpread, std::abs(other.vbd - r.vbd));
        widenIld(inverseLogDerivative(c, ld, other.vbd, s.ildFrom, s.ildTo));
    }
    for (const double shift : {-s.ildShift, s.ildShift})
        widenIld(inverseLogDerivative(c, r.logDerivative, r.vbd, s.ildFrom + shift, s.ildTo + shift));
}

// LD's scatter from the noise of ln I: the robust scatter of ln I about
// the local fits through the slope's variance at a typical point.
double ldNoise(const UsableCurve &c, const PointFits &fits, double window)
{
    const double scatter = robustScatter(fits.leaveOneOutResidual);
    const auto local = localFitAt(c.bias, c.logCurrent, c.bias[c.bias.size() / 2], window);
    return local ? scatter * std::sqrt(local->fit.covariance[1][1]) : IvResult::NaN;
}

std::string rankText(double rho)
{
    return "the current does not rise with the bias: its rank correlation with the bias is " + num(rho, 2)
           + " over the scan, where a dark I-V curve's is near 1 (the currents rise by no decades across the scan: "
             "readings shuffled or at random, not a SiPM's)";
}

// The readings as a curve: the missing ones counted and named, the rest
// checked; false (with the problem) when no curve is left.
bool takeReadings(IvResult &result, UsableCurve &curve, const std::vector<IvPoint> &points,
                  const std::vector<LeftOutReading> &missing, const IvSettings &s)
{
    curve = usableCurve(points, s.floor, s.minPoints, s.ammeterZero);
    curve.missing.insert(curve.missing.end(), missing.begin(), missing.end());
    result.leftOut = curve.missing;
    result.used = int(curve.bias.size());
    result.belowFloor = curve.belowFloor;
    std::string missingText;
    for (const LeftOutKind kind : {LeftOutKind::Overflow, LeftOutKind::NotANumber, LeftOutKind::Empty})
        if (const std::string sentence = leftOutSentence(result.leftOut, kind); !sentence.empty()) {
            result.notes.push_back(sentence);
            missingText += "; " + sentence;
        }
    if (!curve.problem.empty()) {
        result.problem = curve.problem + missingText;
        return false;
    }
    if (curve.notPositive > 0)
        result.notes.insert(result.notes.begin(), leftOutText(curve, s.floor) + " (left out)");
    if (s.ammeterZero != 0.0)
        result.notes.push_back("the ammeter's zero, " + num(s.ammeterZero) + " A, subtracted from every reading");
    return true;
}

// The peak on the curve, and how far leaving out one reading moves it.
struct Settled {
    Located peak;
    LeaveOneOut loo;
    double tolerance = 0.0; // V, the most one reading may move V_LD unflagged
    Worst worst;
};

// The peak found and checked; a reading that alone moves V_LD by more than
// the tolerance and stands out from its neighbours too (by 3x the scatter
// and half the outliers' ratio: a noiseless curve's knee is no outlier) is
// an outlier the screen let pass, left out, and the peak found again.
// False (with the problem) when the curve has no peak.
bool settlePeak(IvResult &result, UsableCurve &curve, Settled &settled, const std::vector<IvPoint> &points,
                double rho, int removed, const IvSettings &s)
{
    const int cap = std::max(s.maxOutliers, result.used / 100);
    for (;; ++removed) {
        const PointFits fits = pointFits(curve.bias, curve.logCurrent, s.window);
        result.bias = curve.bias;
        result.usedPoints = curve.source;
        result.logDerivative = fits.logDerivative;
        settled.peak = locate(curve, fits.logDerivative, s.window, s);
        if (!settled.peak.flat && rho < s.minRankCorrelation) {
            result.problem = rankText(rho);
            return false;
        }
        if (!settled.peak.problem.empty()) {
            result.problem = settled.peak.problem;
            return false;
        }
        result.problem = fallingStartProblem(curve, fits.logDerivative, settled.peak.index, ldNoise(curve, fits, s.window));
        // A current that rose and then stopped: the peak may be real, but
        // what follows it is the ammeter's limit, not the SiPM.
        if (result.problem.empty())
            result.problem = plateau(curve, s);
        if (!result.problem.empty())
            return false;
        result.vbdSigma = vertexSigma(curve, settled.peak.vbd, s.window, s);
        settled.tolerance = std::max(s.leaveOneOutMinimum,
                                     std::isfinite(result.vbdSigma) ? s.leaveOneOutSigmas * result.vbdSigma : 0.0);
        settled.loo = leaveOneOutShifts(curve, settled.peak.vbd, s.window, s);
        settled.worst = worstOf(settled.loo);
        const Worst &worst = settled.worst;
        if (worst.index < 0 || !(worst.shift > settled.tolerance) || removed >= cap)
            return true;
        const double residual = fits.leaveOneOutResidual[std::size_t(worst.index)];
        const double scatter = robustScatter(fits.leaveOneOutResidual);
        if (!(std::abs(residual) > std::max(3.0 * scatter, 0.5 * std::log(s.outlierRatio))))
            return true;
        result.leftOut.push_back(outlierAt(curve, points, worst.index, std::exp(residual)));
        curve = withoutPoints(curve, {worst.index});
    }
}

// What the peak rests on: enough readings around it, none that alone moves
// it too far. False (with the problem, V_LD taken back) when refused.
bool judgePeak(IvResult &result, const UsableCurve &curve, const Settled &settled, const std::vector<IvPoint> &points,
               const IvSettings &s)
{
    const auto refuse = [&result](const std::string &why) {
        result.problem = why;
        result.vbd = result.peakLogDerivative = result.vbdSigma = IvResult::NaN;
        return false;
    };
    if (const std::string tooMany = missingNearPeak(result, curve, s.window + s.refineHalfWidth, s); !tooMany.empty())
        return refuse(tooMany);
    const Worst &worst = settled.worst;
    result.leaveOneOutShift = worst.index >= 0 ? worst.shift : IvResult::NaN;
    if (worst.index < 0 || !(worst.shift > settled.tolerance))
        return true;
    const std::string what = "leaving out the reading at " + pointName(curve, points, worst.index) + " moves V_LD by "
                             + millivolts(worst.shift) + ", more than its limit of " + num(settled.tolerance * 1e3, 3)
                             + " mV (" + num(s.leaveOneOutSigmas) + " σ or " + num(s.leaveOneOutMinimum * 1e3) + " mV)";
    if (worst.shift > s.leaveOneOutRefused * settled.tolerance)
        return refuse(what + " by over " + num(s.leaveOneOutRefused) + "x: the peak rests on single readings");
    result.flags.emplace_back(FLAG_UNSTABLE);
    result.notes.push_back(what + ": the peak leans on single readings");
    return true;
}

// σ's absence and a step too coarse for the window, said and flagged: a
// value without σ, or one whose readings could not all be left out in turn,
// is not known to be what the data give.
void addStepNotes(IvResult &result, const Settled &settled, double step, const IvSettings &s)
{
    const bool coarse = pointsPerWindow(s.window, step) < s.fullWindowPoints;
    if (coarse) {
        result.flags.emplace_back(FLAG_COARSE_STEP);
        result.notes.push_back("a step too coarse for the window: " + coarseStepText(s.window, step) + ", fewer than "
                               + std::to_string(s.fullWindowPoints)
                               + ", so σ and the check of leaving out one reading are weak or absent");
    }
    if (!std::isfinite(result.vbdSigma)) {
        result.sigmaProblem = settled.peak.refined ? coarseStepText(s.window, step)
                                                   : "the parabola through LD does not settle around the maximum";
        if (!coarse) {
            result.flags.emplace_back(FLAG_NO_SIGMA);
            result.notes.push_back("no σ: " + result.sigmaProblem);
        }
    }
    if (!coarse && settled.loo.unchecked > 0) {
        result.flags.emplace_back(FLAG_UNCHECKED);
        result.notes.push_back(std::to_string(settled.loo.unchecked)
                               + " readings near the peak could not be checked by leaving them out (their windows "
                                 "would hold three points or fewer)");
    }
}


// The analysis in its order: the readings, the step, the outliers, the
// peak (found again without a reading that alone moves it), what it rests
// on, then what the value carries.
IvResult analyseCurve(const std::vector<IvPoint> &points, const std::vector<LeftOutReading> &missing,
                      const IvSettings &s)
{
    IvResult result;
    result.settings = s;
    result.given = int(points.size());
    if (const auto problem = settingsProblem(s)) {
        result.problem = *problem;
        return result;
    }
    UsableCurve curve;
    if (!takeReadings(result, curve, points, missing, s))
        return result;
    const double step = medianStep(curve.bias);
    if (pointsPerWindow(s.window, step) < 3) {
        result.problem = coarseStepText(s.window, step) + ", and the local fit needs 3: scan in steps of at most "
                         + num(s.window / 2.0, 3) + " V or widen the window to at least " + num(2.0 * step, 3) + " V";
        return result;
    }
    const double rho = rankCorrelation(curve);
    const OutlierScreen screen = screenOutliers(curve, s.window, s);
    for (std::size_t k = 0; k < screen.outliers.size(); ++k)
        result.leftOut.push_back(outlierAt(curve, points, screen.outliers[k], screen.factors[k]));
    curve = withoutPoints(curve, screen.outliers);

    Settled settled;
    if (!settlePeak(result, curve, settled, points, rho, int(screen.outliers.size()), s))
        return result;
    std::sort(result.leftOut.begin(), result.leftOut.end(),
              [](const LeftOutReading &a, const LeftOutReading &b) { return a.bias < b.bias; });
    result.used = int(curve.bias.size());
    if (const std::string outliers = leftOutSentence(result.leftOut, LeftOutKind::Outlier); !outliers.empty())
        result.notes.push_back(outliers);
    result.vbd = settled.peak.vbd;
    result.peakLogDerivative = settled.peak.height;
    if (!judgePeak(result, curve, settled, points, s))
        return result;
    addStepNotes(result, settled, step, s);
    if (const auto local = localFitAt(curve.bias, curve.logCurrent, result.vbd, s.window))
        result.currentAtPeak = std::exp(local->fit.coefficients[0]);
    addPeakWindow(result, curve, points, s.window, s);
    addEdgeFlag(result, curve, s);

    const Ild ild = inverseLogDerivative(curve, result.logDerivative, result.vbd, s.ildFrom, s.ildTo);
    result.vbdIld = ild.vbd;
    result.ildSlope = ild.slope;
    result.ildProblem = ild.problem;
    addIldFlags(result, ild, s);
    addSpread(result, curve, ild, step, s);
    return result;
}

// Negative readings prove the ammeter reads low by at least as much:
// a V_LD that moves by more than 3σ (at least 1 mV) once corrected by that
// least offset is known wrong without the zero, and refused.
void refuseShownOffset(IvResult &result, const std::vector<IvPoint> &points,
                       const std::vector<LeftOutReading> &missing, const IvSettings &s)
{
    const auto shown = shownOffset(points, s.ammeterZero);
    if (!shown)
        return;
    IvSettings corrected = s;
    corrected.ammeterZero += shown->amperes;
    const IvResult again = analyseCurve(points, missing, corrected);
    const double allowed = std::max(3.0 * (std::isfinite(result.vbdSigma) ? result.vbdSigma : 0.0), 0.001);
    const double moved = again.ok() ? again.vbd - result.vbd : IvResult::NaN;
    if (std::isfinite(moved) && std::abs(moved) <= allowed)
        return;
    result.problem = shownOffsetProblem(*shown, moved, allowed);
    result.vbd = result.vbdSigma = result.vbdSpread = result.vbdIld = result.ildSlope = result.peakLogDerivative =
        IvResult::NaN;
}

} // namespace

IvResult analyseIvCurve(const std::vector<IvPoint> &points, const IvSettings &s)
{
    return analyseIvCurve(points, {}, s);
}

IvResult analyseIvCurve(const std::vector<IvPoint> &points, const std::vector<LeftOutReading> &missing,
                        const IvSettings &s)
{
    IvResult result = analyseCurve(points, missing, s);
    if (result.ok())
        refuseShownOffset(result, points, missing, s);
    return result;
}

} // namespace iv
