// evalkit-ivcurve-bench: the I-V analysis against the SiPM model, beside its
// goals: the scatter of V_LD over 50 seeds of 1 % current noise at 20 mV
// steps, k1 recovered from five temperatures over ±10 K, 200 scans with one
// glitch reading each (no wrong V_LD may pass unrefused and unflagged), the
// time one 500-point curve takes, and how the time grows with the points
// (1e4, 1e5, 1e6 rows). Run by `make bench`.
#include "ivcurve/breakdown.h"
#include "tests/sipmmodel.h"
#include "ivcurve/vbdfit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr double K1 = 0.0565; // V/K, the model's own (the simulator's: 14 1/8 steps per 5 K, so the peak falls elsewhere among the points at each temperature)

sipmmodel::Model at(double celsius)
{
    sipmmodel::Model m;
    m.vbd = 24.5 + K1 * (celsius - 20.0);
    m.vcr = m.vbd + 8.0;
    return m;
}

bool noiseScatter()
{
    const sipmmodel::Model m;
    std::vector<double> v;
    int refused = 0;
    for (unsigned seed = 1; seed <= 50; ++seed) {
        const iv::IvResult r = iv::analyseIvCurve(sipmmodel::scan(m, 22.5, 26.5, 0.02, 0.01, seed));
        if (r.ok())
            v.push_back(r.vbd);
        else
            ++refused;
    }
    double mean = 0.0, sd = 0.0;
    for (const double x : v)
        mean += x / double(v.size());
    for (const double x : v)
        sd += (x - mean) * (x - mean) / double(v.size() - 1);
    sd = std::sqrt(sd);
    const bool met = refused == 0 && sd <= 0.003;
    std::printf("  V_LD over 50 seeds of 1 %% noise, 20 mV steps: sigma %.2f mV (goal <= 3 mV), %d refused, "
                "mean %.4f V (the model's LD peaks at %.4f V) %s\n",
                sd * 1e3, refused, mean, m.logDerivativeMaximum(), met ? "met" : "not met");
    return met;
}

bool temperatureFit()
{
    const std::vector<double> temps = {10, 15, 20, 25, 30};
    int within = 0, trials = 50, refused = 0;
    double worstSigma = 0.0;
    iv::VbdFit first;
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<iv::VbdPoint> points;
        for (std::size_t i = 0; i < temps.size(); ++i) {
            const unsigned seed = unsigned(1000 + trial * 10 + int(i));
            const iv::IvResult r = iv::analyseIvCurve(sipmmodel::scan(at(temps[i]), 22.0, 27.0, 0.02, 0.01, seed));
            if (r.ok())
                points.push_back({temps[i], r.vbd, r.weightSigma()});
        }
        const iv::VbdFit fit = iv::fitVbdVsTemperature(points);
        if (!fit.ok()) {
            ++refused;
            continue;
        }
        if (trial == 0)
            first = fit;
        worstSigma = std::max(worstSigma, fit.k1Sigma);
        if (std::abs(fit.k1 - K1) <= 3.0 * fit.k1Sigma)
            ++within;
    }
    std::printf("  k1 from 5 temperatures over +-10 K (model %.1f mV/K): %.2f +- %.2f mV/K, %s (the first of %d "
                "runs)\n",
                K1 * 1e3, first.k1 * 1e3, first.k1Sigma * 1e3, first.quadratic ? "quadratic" : first.linearWhy.c_str(),
                trials);
    const bool met = refused == 0 && within >= trials * 95 / 100 && worstSigma <= 0.0005;
    std::printf("  over %d runs: k1 within 3 sigma in %d, largest sigma(k1) %.2f mV/K (goal: within 3 sigma, "
                "sigma <= 0.5 mV/K), %d refused %s\n",
                trials, within, worstSigma * 1e3, refused, met ? "met" : "not met");
    return met;
}

bool curveTime()
{
    const auto points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.008, 0.01, 5);
    std::vector<double> ms;
    double sink = 0.0;
    for (int i = 0; i < 51; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sink += iv::analyseIvCurve(points).vbd;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const bool met = ms[25] < 5.0 && std::isfinite(sink);
    std::printf("  one %zu-point curve with its spread and cross-check: %.2f ms median of 51, %.2f ms slowest "
                "(goal < 5 ms) %s\n",
                points.size(), ms[25], ms.back(), met ? "met" : "not met");
    return met;
}

// 200 scans with 1 % noise and one reading multiplied by 3 to 100 (or
// divided) at a random point: every V_LD given unflagged is within 3σ + 5 mV
// of the same scan's V_LD without the glitch. The refused and flagged are
// counted; a wrong number that passes is the failure.
bool oneGlitch()
{
    std::mt19937 random(2027);
    std::uniform_real_distribution<double> logFactor(std::log(3.0), std::log(100.0));
    std::bernoulli_distribution down(0.25);
    int wrong = 0, refused = 0, flagged = 0, named = 0, trials = 200;
    double worst = 0.0;
    for (int trial = 0; trial < trials; ++trial) {
        auto points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.02, 0.01, unsigned(5000 + trial));
        const iv::IvResult clean = iv::analyseIvCurve(points);
        std::uniform_int_distribution<std::size_t> where(0, points.size() - 1);
        const std::size_t k = where(random);
        const double factor = std::exp(logFactor(random));
        points[k].current *= down(random) ? 1.0 / factor : factor;
        const iv::IvResult r = iv::analyseIvCurve(points);
        if (!r.ok()) {
            ++refused;
            continue;
        }
        if (r.flagged()) {
            ++flagged;
            continue;
        }
        for (const auto &left : r.leftOut)
            named += left.kind == iv::LeftOutKind::Outlier && left.point == int(k) + 1;
        const double error = std::abs(r.vbd - clean.vbd);
        const double sigma = std::isfinite(r.vbdSigma) ? r.vbdSigma : 0.0;
        worst = std::max(worst, error / (3.0 * sigma + 0.005));
        if (!clean.ok() || error > 3.0 * sigma + 0.005)
            ++wrong;
    }
    const bool met = wrong == 0;
    std::printf("  %d scans, one glitch reading x3 to x100 each, 1 %% noise: %d wrong and unflagged (goal 0), %d refused, "
                "%d flagged, the glitch named in %d, worst error %.2f of 3 sigma + 5 mV %s\n",
                trials, wrong, refused, flagged, named, worst, met ? "met" : "not met");
    return met;
}

// The time of one analysis of the model's scan from 22.5 to 26.5 V in rows
// points: the local fits slide over the points with running sums, so the
// time grows as the points, not as their square.
bool sizes()
{
    bool met = true;
    for (const int rows : {10000, 100000, 1000000}) {
        const double step = 4.0 / (rows - 1);
        const auto points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, step, 0.01, 9);
        const auto start = std::chrono::steady_clock::now();
        const iv::IvResult r = iv::analyseIvCurve(points);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %zu rows: %.3f s, V_LD %.4f V%s", points.size(), s, r.vbd, r.ok() ? "" : " (refused)");
        if (rows == 1000000) {
            met = s < 2.0 && r.ok();
            std::printf(" (goal < 2 s) %s", met ? "met" : "not met");
        }
        std::printf("\n");
    }
    return met;
}

} // namespace

int main()
{
    std::printf("evalkit I-V analysis:\n");
    // Each line says whether its goal is met; a goal not met is a figure to
    // look at, not a failure that stops the other benchmarks.
    noiseScatter();
    temperatureFit();
    curveTime();
    oneGlitch();
    sizes();
    return 0;
}
