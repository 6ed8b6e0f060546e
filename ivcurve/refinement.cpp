#include "refinement.h"

#include "leastsquares.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// LD at the centres refineStep apart over ±refineHalfWidth of centre, and
// the parabola through them, about centre.
struct Refinement {
    std::vector<double> centres;
    std::vector<LocalFit> fits; // the local quadratic of each centre
    std::optional<PolynomialFit> parabola;
    int wanted = 0; // centres over ±refineHalfWidth, with a fit or not

    // The parabola's vertex − centre, when it opens downwards; else NaN.
    double shift(double halfWidth) const
    {
        // The negated test also refuses a NaN curvature, not just a flat or upward parabola.
        if (!parabola || !(parabola->coefficients[2] < 0.0))
            return NaN;
        // With b = 0.4 and a = −20 the vertex lies 0.4/40 = 0.01 V above the centre. One beyond
        // halfWidth would be an extrapolation, so it gives NaN.
        const double dx = -parabola->coefficients[1] / (2.0 * parabola->coefficients[2]);
        return std::abs(dx) <= halfWidth ? dx : NaN;
    }
};

Refinement refinementAt(const UsableCurve &c, double centre, double window, const IvSettings &s)
{
    Refinement r;
    std::vector<double> ld;
    // The 1e-9 saves a quotient that rounds just below a whole number: 0.3/0.1 computes as
    // 2.9999999999999996, and still gives half = 3 and seven centres.
    const int half = int(s.refineHalfWidth / s.refineStep + 1e-9);
    r.wanted = 2 * half + 1;
    for (int j = -half; j <= half; ++j) {
        const double at = centre + j * s.refineStep;
        // A centre without a local fit is left out of all three lists together, so index j means
        // the same centre in each; the gap shows only against wanted.
        if (auto local = localFitAt(c.bias, c.logCurrent, at, window)) {
            r.centres.push_back(at);
            ld.push_back(local->fit.coefficients[1]);
            r.fits.push_back(*local);
        }
    }
    r.parabola = fitPolynomial(r.centres, ld, {}, 2, centre, s.refineHalfWidth);
    return r;
}

// vᵀ·m·v for v = (1, d, d²). With a local fit's covariance this is the leverage of a reading d
// from the centre: the share of its own value in the fit there.
double quadraticForm(const std::array<std::array<double, 3>, 3> &m, double d)
{
    const double v[3] = {1.0, d, d * d};
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            sum += v[k] * m[k][l] * v[l];
    return sum;
}

} // namespace

std::optional<Vertex> refinedVertex(const UsableCurve &c, double start, double window, const IvSettings &s)
{
    std::optional<Vertex> found;
    double centre = start;
    for (int round = 0; round < 100; ++round) {
        const Refinement r = refinementAt(c, centre, window, s);
        const double dx = r.shift(s.refineHalfWidth);
        // A later round that fails keeps the vertex of the round before; only a failure in the
        // first round returns empty.
        if (!std::isfinite(dx))
            break;
        found = Vertex{centre + dx, evaluate(*r.parabola, dx)};
        if (std::abs(dx) < 1e-7)
            break;
        centre += dx;
    }
    return found;
}

bool refinementComplete(const UsableCurve &c, double vertex, double window, const IvSettings &s)
{
    const Refinement r = refinementAt(c, vertex, window, s);
    return int(r.centres.size()) == r.wanted;
}

// The scatter (each window's residuals over its degrees of freedom, pooled
// over the windows of the vertex's parabola) through LD_j = Σ s_ji·ln I_i
// at each centre and the parabola's linear coefficient b = Σ r_j·LD_j.
double vertexSigma(const UsableCurve &c, double vertex, double window, const IvSettings &s)
{
    const Refinement r = refinementAt(c, vertex, window, s);
    if (!std::isfinite(r.shift(s.refineHalfWidth)))
        return NaN;
    const PolynomialFit &p = *r.parabola;
    int lowest = int(c.bias.size()), highest = 0;
    for (const LocalFit &local : r.fits) {
        lowest = std::min(lowest, local.first);
        highest = std::max(highest, local.first + local.fit.points);
    }
    // q[i] sums the derivative of b by ln I_i over all windows before squaring, because windows
    // can share readings. Weights 0.3 and −0.1 on one reading count as 0.2² = 0.04, not 0.09 +
    // 0.01.
    std::vector<double> q(std::size_t(std::max(0, highest - lowest)), 0.0);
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
            q[std::size_t(i - lowest)] += rj * (row[0] + row[1] * d + row[2] * d * d);
        }
        chi2 += local.fit.chi2;
        dof += local.fit.points - 3;
    }
    if (dof <= 0)
        return NaN;
    double sum = 0.0;
    for (const double x : q)
        sum += x * x;
    // Only b is carried: about the vertex b is almost zero, so a change in a hardly moves −b/2a,
    // while a change δb moves it by δb/2|a|.
    return std::sqrt(chi2 / dof * sum) / (2.0 * std::abs(p.coefficients[2]));
}

LeaveOneOut leaveOneOutShifts(const UsableCurve &c, double vertex, double window, const IvSettings &s)
{
    LeaveOneOut out;
    const Refinement r = refinementAt(c, vertex, window, s);
    const double dx0 = r.shift(s.refineHalfWidth);
    if (!std::isfinite(dx0))
        return out;
    out.done = true;
    const PolynomialFit &p = *r.parabola;
    int lowest = int(c.bias.size()), highest = 0;
    for (const LocalFit &local : r.fits) {
        lowest = std::min(lowest, local.first);
        highest = std::max(highest, local.first + local.fit.points);
    }
    const std::size_t span = std::size_t(std::max(0, highest - lowest));
    std::vector<std::array<double, 3>> moved(span, {0.0, 0.0, 0.0}); // Δ of the parabola's coefficients
    std::vector<char> uncheckable(span, 0);
    for (std::size_t j = 0; j < r.centres.size(); ++j) {
        const double u = r.centres[j] - vertex;
        double weight[3]; // ∂p_m/∂LD_j
        for (int m = 0; m < 3; ++m)
            weight[m] = p.covariance[m][0] + p.covariance[m][1] * u + p.covariance[m][2] * u * u;
        const LocalFit &local = r.fits[j];
        const auto &cov = local.fit.covariance;
        for (int k = 0; k < local.fit.points; ++k) {
            const int i = local.first + k;
            const std::size_t at = std::size_t(i - lowest);
            const double d = c.bias[i] - r.centres[j];
            const double leverage = quadraticForm(cov, d);
            // One window that cannot spare the reading marks it for good, whatever other windows
            // add to moved. At leverage 1 the fit passes through the reading and the division
            // below would be by zero.
            if (local.fit.points <= 3 || !(leverage < 1.0 - 1e-9)) {
                uncheckable[at] = 1;
                continue;
            }
            const double residual = (c.logCurrent[i] - evaluate(local.fit, d)) / (1.0 - leverage);
            const double slopeWeight = cov[1][0] + cov[1][1] * d + cov[1][2] * d * d; // ∂LD_j/∂ln I_i
            const double ldChange = -slopeWeight * residual;
            for (int m = 0; m < 3; ++m)
                moved[at][m] += weight[m] * ldChange;
        }
    }
    for (std::size_t at = 0; at < span; ++at) {
        if (uncheckable[at]) {
            ++out.unchecked;
            continue;
        }
        const double b = p.coefficients[1] + moved[at][1], a = p.coefficients[2] + moved[at][2];
        const double dx = -b / (2.0 * a);
        out.points.push_back(lowest + int(at));
        out.shifts.push_back(a < 0.0 && std::abs(dx) <= s.refineHalfWidth ? dx - dx0 : NaN);
    }
    return out;
}

} // namespace iv
