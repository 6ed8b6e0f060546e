/*
 * Solves weighted least squares for a line or a parabola through a normal matrix of at most 3×3.
 * The public fits hand a weight function to the template fit, which sums the powers of the scaled
 * x, has fitFromSums invert the matrix and return the coefficients to the caller's units, then
 * goes over the points again for chi2. Callers that already hold the sums enter at fitFromSums,
 * and nothing here allocates.
 */
#include "leastsquares.h"

#include <cmath>

namespace iv {
namespace {

// Inverts the symmetric n×n matrix a (n ≤ 3) by Gauss–Jordan elimination with
// partial pivoting; false when a pivot is negligible beside the matrix's size.
bool invert(std::array<std::array<double, 3>, 3> &a, int n)
{
    std::array<std::array<double, 3>, 3> inv{};
    for (int i = 0; i < n; ++i)
        inv[i][i] = 1.0;
    double size = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            size = std::max(size, std::abs(a[i][j]));
    // An all-zero matrix, as from weights that are all 0, and an infinite entry both stop here,
    // before any division.
    if (!(size > 0.0) || !std::isfinite(size))
        return false;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        // The limit is relative, so multiplying all the weights by 1000 changes neither outcome. A
        // parabola over only two distinct x leaves a last pivot of rounding size and ends here.
        if (std::abs(a[pivot][col]) <= 1e-12 * size)
            return false;
        std::swap(a[pivot], a[col]);
        std::swap(inv[pivot], inv[col]);
        // Copied because the loop overwrites a[col][col] with 1 at j = col; f below is copied for
        // the same reason, its own entry turning to 0.
        const double p = a[col][col];
        for (int j = 0; j < n; ++j) {
            a[col][j] /= p;
            inv[col][j] /= p;
        }
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col];
            if (f == 0.0)
                continue;
            for (int j = 0; j < n; ++j) {
                a[r][j] -= f * a[col][j];
                inv[r][j] -= f * inv[col][j];
            }
        }
    }
    a = inv;
    return true;
}

template <class Weight>
std::optional<PolynomialFit> fit(const double *x, const double *y, Weight weight, int count, int degree,
                                 double origin, double scale)
{
    if (degree < 1 || degree > 2 || count < degree + 1 || !(scale > 0.0))
        return std::nullopt;
    // Sums of w·u^k (k up to 2·degree) and w·u^k·y, with u = (x − origin)/scale.
    std::array<double, 5> su{};
    std::array<double, 3> suy{};
    for (int i = 0; i < count; ++i) {
        const double u = (x[i] - origin) / scale;
        const double w = weight(i);
        // p runs through w, w·u, w·u² and so on. A parabola needs su up to u⁴ but suy only up to
        // u².
        double p = w;
        for (int k = 0; k <= 2 * degree; ++k) {
            su[k] += p;
            if (k <= degree)
                suy[k] += p * y[i];
            p *= u;
        }
    }
    auto result = fitFromSums(su, suy, degree, scale);
    if (!result)
        return std::nullopt;
    // fitFromSums set points to the rounded sum of the weights, which is the number of points only
    // when they are all 1.
    result->points = count;
    for (int i = 0; i < count; ++i) {
        // The coefficients are back in the caller's units by now, so the offset goes in undivided
        // by scale.
        const double r = y[i] - evaluate(*result, x[i] - origin);
        result->chi2 += weight(i) * r * r;
    }
    return result;
}

} // namespace

std::optional<PolynomialFit> fitFromSums(const std::array<double, 5> &su, const std::array<double, 3> &suy, int degree,
                                        double scale)
{
    const int n = degree + 1;
    if (degree < 1 || degree > 2 || !(scale > 0.0))
        return std::nullopt;
    std::array<std::array<double, 3>, 3> m{};
    // Entry (i, j) of the normal matrix is Σ w·u^(i+j), so a line reads su[0..2] and a parabola
    // su[0..4].
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m[i][j] = su[i + j];
    if (!invert(m, n))
        return std::nullopt;
    PolynomialFit result;
    result.degree = degree;
    result.points = int(su[0] + 0.5);
    std::array<double, 3> b{};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            b[i] += m[i][j] * suy[j];
    // As u is dx/scale, the coefficient of dx^k is b[k]/scale^k: with a scale of 0.5, a b[2] of 1
    // becomes 4. A covariance takes the factors of both its indices.
    const double factor[3] = {1.0, 1.0 / scale, 1.0 / (scale * scale)};
    for (int i = 0; i < n; ++i) {
        result.coefficients[i] = b[i] * factor[i];
        for (int j = 0; j < n; ++j)
            result.covariance[i][j] = m[i][j] * factor[i] * factor[j];
    }
    return result;
}

std::optional<PolynomialFit> fitPolynomial(const std::vector<double> &x, const std::vector<double> &y,
                                           const std::vector<double> &weights, int degree, double origin,
                                           double scale)
{
    if (x.size() != y.size() || (!weights.empty() && weights.size() != x.size()))
        return std::nullopt;
    if (weights.empty())
        return fit(x.data(), y.data(), [](int) { return 1.0; }, int(x.size()), degree, origin, scale);
    return fit(x.data(), y.data(), [&weights](int i) { return weights[i]; }, int(x.size()), degree, origin, scale);
}

std::optional<PolynomialFit> fitPolynomialRange(const double *x, const double *y, int count, int degree,
                                                double origin, double scale)
{
    return fit(x, y, [](int) { return 1.0; }, count, degree, origin, scale);
}

double evaluate(const PolynomialFit &fit, double dx)
{
    double value = 0.0;
    // Horner's scheme from the highest power down: (c[2]·dx + c[1])·dx + c[0] for a parabola.
    for (int k = fit.degree; k >= 0; --k)
        value = value * dx + fit.coefficients[k];
    return value;
}

} // namespace iv
