#include "logderivative.h"

#include "leastsquares.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iv {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A bias on the window's edge counts as inside, though 0.02 V steps rarely
// add up to it exactly.
double reachOf(double window) { return window * (1.0 + 1e-9) + 1e-12; }

bool insideScan(const std::vector<double> &bias, double centre, double window)
{
    return centre - bias.front() >= window * (1.0 - 1e-9) && bias.back() - centre >= window * (1.0 - 1e-9);
}

// The quadratic about centre over [first, last).
std::optional<PolynomialFit> quadraticAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                         int first, int last, double centre, double window)
{
    if (last - first < 3 || !insideScan(bias, centre, window))
        return std::nullopt;
    return fitPolynomialRange(bias.data() + first, logCurrent.data() + first, last - first, 2, centre, window);
}

// Σ dx^k (k = 0..4) and Σ dx^k·dy (k = 0..2) of the points in a window, dx
// and dy taken from an anchor point near it so that a window of a few mV on
// a 50 V bias keeps its digits. Points are added as the window's top end
// passes them and taken out as its bottom end does; the anchor moves on (and
// the sums are made afresh) once the window is two widths from it, so the
// rounding of the additions and removals never piles up.
class SlidingSums {
public:
    SlidingSums(const std::vector<double> &x, const std::vector<double> &y) : m_x(x), m_y(y) {}

    void add(int i) { change(i, 1.0); }
    void remove(int i) { change(i, -1.0); }

    void anchorAt(int anchor, int first, int last)
    {
        m_anchor = anchor;
        m_sx.fill(0.0);
        m_sxy.fill(0.0);
        for (int i = first; i < last; ++i)
            add(i);
    }
    int anchor() const { return m_anchor; }

    // The quadratic about centre (u = (x − centre)/scale), fitted to y − y[anchor].
    std::optional<PolynomialFit> quadraticAbout(double centre, double scale) const
    {
        // Moments about the centre from those about the anchor: Σ(dx − c)^k
        // by the binomial expansion, c at most a few windows.
        const double c = centre - m_x[m_anchor];
        static constexpr double binomial[5][5] = {
            {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};
        std::array<double, 5> minusC{1.0};
        for (int k = 1; k < 5; ++k)
            minusC[k] = minusC[k - 1] * -c;
        std::array<double, 5> su{};
        std::array<double, 3> suy{};
        double inverseScale = 1.0;
        for (int k = 0; k < 5; ++k) {
            double m = 0.0, my = 0.0;
            for (int j = 0; j <= k; ++j) {
                m += binomial[k][j] * m_sx[j] * minusC[k - j];
                if (k < 3)
                    my += binomial[k][j] * m_sxy[j] * minusC[k - j];
            }
            su[k] = m * inverseScale;
            if (k < 3)
                suy[k] = my * inverseScale;
            inverseScale /= scale;
        }
        return fitFromSums(su, suy, 2, scale);
    }

private:
    void change(int i, double sign)
    {
        const double dx = m_x[i] - m_x[m_anchor], dy = m_y[i] - m_y[m_anchor];
        double p = sign;
        for (int k = 0; k < 5; ++k) {
            m_sx[k] += p;
            if (k < 3)
                m_sxy[k] += p * dy;
            p *= dx;
        }
    }

    const std::vector<double> &m_x, &m_y;
    int m_anchor = 0;
    std::array<double, 5> m_sx{};
    std::array<double, 3> m_sxy{};
};

} // namespace

PointFits pointFits(const std::vector<double> &bias, const std::vector<double> &logCurrent, double window)
{
    const int n = int(bias.size());
    PointFits fits;
    fits.logDerivative.assign(n, NaN);
    fits.leaveOneOutResidual.assign(n, NaN);
    if (n == 0)
        return fits;
    const double reach = reachOf(window);
    SlidingSums sums(bias, logCurrent);
    int first = 0, last = 0; // [first, last) is the window of point i
    for (int i = 0; i < n; ++i) {
        while (bias[i] - bias[first] > reach)
            sums.remove(first++);
        while (last < n && bias[last] - bias[i] <= reach)
            sums.add(last++);
        if (bias[i] - bias[sums.anchor()] > 2.0 * window)
            sums.anchorAt(i, first, last);
        if (last - first < 3)
            continue;
        const auto fit = sums.quadraticAbout(bias[i], window);
        if (!fit)
            continue;
        if (insideScan(bias, bias[i], window))
            fits.logDerivative[i] = fit->coefficients[1];
        // The fit's value at its own centre is coefficient 0, its leverage there
        // the covariance's first element.
        const double leverage = fit->covariance[0][0];
        if (last - first >= 4 && leverage < 1.0 - 1e-9)
            fits.leaveOneOutResidual[i]
                = (logCurrent[i] - logCurrent[sums.anchor()] - fit->coefficients[0]) / (1.0 - leverage);
    }
    return fits;
}

std::vector<double> logDerivative(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                  double window)
{
    return pointFits(bias, logCurrent, window).logDerivative;
}

std::pair<int, int> windowOf(const std::vector<double> &bias, double centre, double window)
{
    const double reach = reachOf(window);
    return {int(std::lower_bound(bias.begin(), bias.end(), centre - reach) - bias.begin()),
            int(std::upper_bound(bias.begin(), bias.end(), centre + reach) - bias.begin())};
}

std::optional<LocalFit> localFitAt(const std::vector<double> &bias, const std::vector<double> &logCurrent,
                                   double centre, double window)
{
    if (bias.empty() || !std::isfinite(centre))
        return std::nullopt;
    const auto [first, last] = windowOf(bias, centre, window);
    if (const auto fit = quadraticAt(bias, logCurrent, first, last, centre, window))
        return LocalFit{*fit, first};
    return std::nullopt;
}

} // namespace iv
