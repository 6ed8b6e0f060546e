#include "breakdown.h"

#include "leastsquares.h"
#include "logderivative.h"
#include "numbertext.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace iv {
namespace {

struct Peak {
    double vbd = IvResult::NaN;
    double height = IvResult::NaN;
    std::string problem;
};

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

struct Vertex {
    double at = IvResult::NaN;     // V
    double height = IvResult::NaN; // 1/V
};

// LD at the centres refineStep apart over ±refineHalfWidth of centre, and
// the parabola through them, about centre.
struct Refinement {
    std::vector<double> centres;
    std::vector<LocalFit> fits; // the local quadratic of each centre
    std::optional<PolynomialFit> parabola;

    // The parabola's vertex − centre, when it opens downwards; else NaN.
    double shift(double halfWidth) const
    {
        if (!parabola || !(parabola->coefficients[2] < 0.0))
            return IvResult::NaN;
        const double dx = -parabola->coefficients[1] / (2.0 * parabola->coefficients[2]);
        return std::abs(dx) <= halfWidth ? dx : IvResult::NaN;
    }
};

Refinement refinementAt(const UsableCurve &c, double centre, double window, const IvSettings &s)
{
    Refinement r;
    std::vector<double> ld;
    const int half = int(s.refineHalfWidth / s.refineStep + 1e-9);
    for (int j = -half; j <= half; ++j) {
        const double at = centre + j * s.refineStep;
        if (auto local = localFitAt(c.bias, c.logCurrent, at, window)) {
            r.centres.push_back(at);
            ld.push_back(local->fit.coefficients[1]);
            r.fits.push_back(*local);
        }
    }
    r.parabola = fitPolynomial(r.centres, ld, {}, 2, centre, s.refineHalfWidth);
    return r;
}

// The parabola through LD over ±refineHalfWidth of its own vertex, LD taken
// at centres refineStep apart (the local fit can be centred anywhere), found
// by iteration from start: each parabola is fitted about the vertex of the
// one before. A parabola through LD at the scan's points instead moves with
// where the points fall beside the peak: by 5 mV at 20 mV steps on a peak
// 0.1 V wide, and since a temperature moves the peak across the points, that
// error changes steadily with the temperature and tilts k1. Empty when the
// first parabola does not open downwards or its vertex lies outside.
std::optional<Vertex> refinedVertex(const UsableCurve &c, double start, double window, const IvSettings &s)
{
    std::optional<Vertex> found;
    double centre = start;
    for (int round = 0; round < 100; ++round) {
        const Refinement r = refinementAt(c, centre, window, s);
        const double dx = r.shift(s.refineHalfWidth);
        if (!std::isfinite(dx))
            break;
        found = Vertex{centre + dx, evaluate(*r.parabola, dx)};
        if (std::abs(dx) < 1e-7)
            break;
        centre += dx;
    }
    return found;
}

// How far the scatter of ln I about the local quadratics moves the vertex:
// that scatter (each window's residuals over its degrees of freedom, pooled
// over the windows of the vertex's parabola) carried through the two linear
// fits, LD_j = Σ s_ji·ln I_i at each centre and the parabola's linear
// coefficient b = Σ r_j·LD_j, to the vertex, −b/2a. It is the part of V_LD's error
// that differs from scan to scan; the spread over windows, which moves
// every scan's V_LD alike, is not in it. NaN when the windows have no
// degree of freedom left (three points each).
double vertexSigma(const UsableCurve &c, double vertex, double window, const IvSettings &s)
{
    const Refinement r = refinementAt(c, vertex, window, s);
    if (!std::isfinite(r.shift(s.refineHalfWidth)))
        return IvResult::NaN;
    const PolynomialFit &p = *r.parabola;
    std::vector<double> q(c.bias.size(), 0.0);
    double chi2 = 0.0;
    int dof = 0;
    for (std::size_t j = 0; j < r.centres.size(); ++j) {
        const double u = r.centres[j] - vertex;
        const double rj = p.covariance[1][0] + p.covariance[1][1] * u + p.covariance[1][2] * u * u;
        const LocalFit &local = r.fits[j];
        for (int k = 0; k < local.fit.points; ++k) {
            const int i = local.first + k;
            const double d = c.bias[i] - r.centres[j];
            const auto &row = local.fit.covariance[1];
            q[i] += rj * (row[0] + row[1] * d + row[2] * d * d);
        }
        chi2 += local.fit.chi2;
        dof += local.fit.points - 3;
    }
    if (dof <= 0)
        return IvResult::NaN;
    double sum = 0.0;
    for (const double x : q)
        sum += x * x;
    return std::sqrt(chi2 / dof * sum) / (2.0 * std::abs(p.coefficients[2]));
}

// The lowest-voltage maximum of ld that is the largest within ±refineHalfWidth,
// is followed by a fall, and is significant beside the highest LD searched, where the current is high enough and LD above
// its limit; refined by refinedVertex.
Peak findPeak(const UsableCurve &c, const std::vector<double> &ld, double window, const IvSettings &s)
{
    const int n = int(c.bias.size());
    const double searchCurrent = s.searchAboveFloor * s.floor;
    const auto searched = [&](int i) {
        return c.current[i] >= searchCurrent && std::isfinite(ld[i]);
    };
    // A blip of noise on the leakage below breakdown is a maximum too, but
    // a small one beside the avalanche's.
    double highest = -1.0;
    for (int i = 0; i < n; ++i)
        if (searched(i))
            highest = std::max(highest, ld[i]);
    bool highEnough = false, steepEnough = false;
    Peak peak;
    for (int i = 0; i < n; ++i) {
        if (!searched(i))
            continue;
        highEnough = true;
        if (ld[i] <= s.minLogDerivative)
            continue;
        steepEnough = true;
        if (ld[i] < s.significance * highest)
            continue;
        // The largest within ±refineHalfWidth, and that whole neighbourhood
        // measured: a maximum on the scan's last points may still be rising.
        // (A neighbourhood narrower than the steps still holds the next points.)
        bool largest = true, seenAbove = false;
        for (int j = i - 1; j >= 0 && largest; --j) {
            if (c.bias[i] - c.bias[j] > s.refineHalfWidth + 1e-12 && j < i - 1)
                break;
            largest = !(ld[j] > ld[i]);
        }
        for (int j = i + 1; j < n && largest; ++j) {
            if (!std::isfinite(ld[j]))
                break;
            largest = !(ld[j] > ld[i]);
            if (c.bias[j] - c.bias[i] >= s.refineHalfWidth * (1.0 - 1e-9)) {
                seenAbove = true;
                break;
            }
        }
        if (!largest || !seenAbove)
            continue;
        peak.vbd = c.bias[i];
        peak.height = ld[i];
        if (const auto vertex = refinedVertex(c, c.bias[i], window, s)) {
            peak.vbd = vertex->at;
            peak.height = vertex->height;
        }
        return peak;
    }
    if (!highEnough)
        peak.problem = "the current never reaches " + num(s.searchAboveFloor) + "x the floor (" +
                       num(searchCurrent) + " A): a flat floor, as from a disconnected SiPM";
    else if (!steepEnough)
        peak.problem = "d ln I/dV stays at or below " + num(s.minLogDerivative)
                       + " /V wherever the current is above " + num(searchCurrent)
                       + " A: the current does not rise like a breakdown anywhere in the scan";
    else
        peak.problem = "no peak of d ln I/dV: it is still rising at the end of the scan (" + num(c.bias.back())
                       + " V), so the breakdown is not inside it";
    return peak;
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

} // namespace

IvResult analyseIvCurve(const std::vector<IvPoint> &points, const IvSettings &s)
{
    IvResult result;
    result.settings = s;
    result.given = int(points.size());
    if (const auto problem = settingsProblem(s)) {
        result.problem = *problem;
        return result;
    }
    const UsableCurve curve = usableCurve(points, s.floor, s.minPoints);
    result.used = int(curve.bias.size());
    result.belowFloor = curve.belowFloor;
    if (!curve.problem.empty()) {
        result.problem = curve.problem;
        return result;
    }
    if (curve.notPositive > 0)
        result.notes.push_back(leftOutText(curve, s.floor) + " (left out)");
    result.bias = curve.bias;
    result.logDerivative = logDerivative(curve.bias, curve.logCurrent, s.window);
    const Peak peak = findPeak(curve, result.logDerivative, s.window, s);
    if (!peak.problem.empty()) {
        result.problem = peak.problem;
        return result;
    }
    // A current that rose and then stopped: the peak may be real, but what
    // follows it is the ammeter's limit, not the SiPM.
    if (const std::string flat = plateau(curve, s); !flat.empty()) {
        result.problem = flat;
        return result;
    }
    result.vbd = peak.vbd;
    result.peakLogDerivative = peak.height;
    result.vbdSigma = vertexSigma(curve, peak.vbd, s.window, s);

    const Ild ild = inverseLogDerivative(curve, result.logDerivative, peak.vbd, s.ildFrom, s.ildTo);
    result.vbdIld = ild.vbd;
    result.ildSlope = ild.slope;
    result.ildProblem = ild.problem;
    if (ild.problem.empty()) {
        if (ild.slope < s.ildSlopeMin || ild.slope > s.ildSlopeMax) {
            result.ildSlopeFlagged = true;
            result.notes.push_back("the slope of 1/LD, " + num(ild.slope, 3) + ", is outside " + num(s.ildSlopeMin)
                                   + " to " + num(s.ildSlopeMax) + ": the curve above breakdown is not a usual SiPM's");
        }
        if (std::abs(peak.vbd - ild.vbd) > s.ildAgreement) {
            result.ildDisagreementFlagged = true;
            result.notes.push_back("V_LD and V_ILD differ by " + num(std::abs(peak.vbd - ild.vbd), 3)
                                   + " V, more than " + num(s.ildAgreement) + " V");
        }
    } else {
        result.notes.push_back("no V_ILD: " + ild.problem);
    }

    // The spread: V_LD with each other window, V_ILD with each window and
    // with its range shifted down and up.
    result.vbdSpread = 0.0;
    result.ildSpread = ild.problem.empty() ? 0.0 : IvResult::NaN;
    const auto widenIld = [&](const Ild &other) {
        if (ild.problem.empty() && other.problem.empty())
            result.ildSpread = std::max(result.ildSpread, std::abs(other.vbd - ild.vbd));
    };
    for (const double window : s.spreadWindows) {
        const std::vector<double> ld = logDerivative(curve.bias, curve.logCurrent, window);
        const Peak other = findPeak(curve, ld, window, s);
        if (!other.problem.empty()) {
            result.notes.push_back("no peak with the window ±" + num(window) + " V, left out of the spread: "
                                   + other.problem);
            continue;
        }
        result.vbdSpread = std::max(result.vbdSpread, std::abs(other.vbd - peak.vbd));
        widenIld(inverseLogDerivative(curve, ld, other.vbd, s.ildFrom, s.ildTo));
    }
    for (const double shift : {-s.ildShift, s.ildShift})
        widenIld(inverseLogDerivative(curve, result.logDerivative, peak.vbd, s.ildFrom + shift, s.ildTo + shift));
    return result;
}

} // namespace iv
