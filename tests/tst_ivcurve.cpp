// The I-V analysis as tables against SiPM models with a known answer (the
// tests' own and the simulator's): the breakdown voltage where the model's
// own log-derivative peaks, wherever the scan's points fall, moved by a bias
// shift and untouched by the current's scale, with a σ that is the scatter
// noise gives it; a sentence, never a number, for every curve that cannot
// give one; and the Vbd(T) fit with its σ and its rules for k2.
#include "ivcurve/breakdown.h"
#include "sim/darkcurrent.h"
#include "ivcurve/logderivative.h"
#include "ivcurve/refinement.h"
#include "sipmmodel.h"
#include "ivcurve/vbdfit.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <QFile>
#include <functional>
#include <limits>
#include <random>

namespace {

using Points = std::vector<iv::IvPoint>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

sipmmodel::Model model(double i0, double vp)
{
    sipmmodel::Model m;
    m.i0 = i0;
    m.vp = vp;
    return m;
}

// The model's scan from 22.5 to 26.5 V with steps that alternate between
// 1 − jitter and 1 + jitter times step (uneven spacing).
Points unevenScan(const sipmmodel::Model &m, double step, double jitter)
{
    Points points;
    double v = 22.5;
    for (int k = 0; v <= 26.5; ++k) {
        points.push_back({v, m.current(v)});
        v += step * (k % 2 ? 1.0 + jitter : 1.0 - jitter);
    }
    return points;
}

// The simulator's SiPM at a temperature, scanned from `from` in steps up to
// 26.5 V (each current multiplied by 1 + noise·N(0,1)), and where its own
// log-derivative peaks, on a 0.1 mV grid.
Points simulatorScan(double celsius, double from, double step, double noise = 0.0, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Points points;
    for (int k = 0; from + k * step <= 26.5 + 1e-9; ++k) {
        const double v = from + k * step;
        points.push_back({v, sim::darkCurrent(sim::SipmModel{}, v, celsius) * (1.0 + noise * gauss(random))});
    }
    return points;
}

double simulatorPeak(double celsius)
{
    const auto ld = [celsius](double v) {
        const double h = 1e-5;
        return (std::log(sim::darkCurrent(sim::SipmModel{}, v + h, celsius))
                - std::log(sim::darkCurrent(sim::SipmModel{}, v - h, celsius)))
               / (2 * h);
    };
    const double vbd = sim::breakdownVoltage(sim::SipmModel{}, celsius);
    double best = vbd, bestLd = -1.0;
    for (double v = vbd - 0.5; v < vbd + 0.5; v += 1e-4)
        if (const double d = ld(v); d > bestLd) {
            bestLd = d;
            best = v;
        }
    return best;
}

std::vector<iv::VbdPoint> vbdPoints(const std::vector<double> &temps, double k1, double k2,
                                    const std::vector<double> &offsets = {}, double sigma = 0.005)
{
    std::vector<iv::VbdPoint> points;
    for (std::size_t i = 0; i < temps.size(); ++i) {
        const double dt = temps[i] - 20.0;
        points.push_back({temps[i], 24.5 + k1 * dt + k2 * dt * dt + (offsets.empty() ? 0.0 : offsets[i]), sigma});
    }
    return points;
}

// The simulator's scan as evalkit sweep --capture wrote it: the measured
// bias, the current and the temperature of each row, the rows counted from
// the first data row.
Points recordedScan()
{
    QFile file(QStringLiteral(SIM_SCAN_PATH));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Points points;
    QStringList header;
    int row = 0;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList cells = line.split(',');
        if (header.isEmpty()) {
            header = cells;
            continue;
        }
        ++row;
        points.push_back({cells[header.indexOf("vbias_V")].toDouble(), cells[header.indexOf("result")].toDouble(), row,
                          cells[header.indexOf("temp_C")].toDouble()});
    }
    return points;
}

// What a mutated scan must give: the clean scan's V_LD (unflagged, within
// 3σ + 1 mV of it), or a refusal whose reason holds `text`, or a value
// flagged with the word `text`.
enum class Expect { Value, Refused, Flagged };

struct Mutation {
    Points points;
    std::vector<iv::LeftOutReading> missing;
    iv::IvSettings settings;
};

} // namespace

Q_DECLARE_METATYPE(Points)
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(QVector<Points>)
Q_DECLARE_METATYPE(std::function<Points(unsigned)>)
Q_DECLARE_METATYPE(std::vector<iv::VbdPoint>)

class TestIvCurve : public QObject {
    Q_OBJECT
private slots:
    // Smoothing over ±50 mV and the parabola over ±0.1 V move the peak of a
    // sharp LD up by a few tens of mV; these models' peaks are as broad as
    // a real SiPM's (the simulator's spreads its microcells' breakdown).
    void noiselessModel_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("modelPeak");
        const auto row = [](const char *name, const sipmmodel::Model &m, const Points &points, double step) {
            QTest::newRow(name) << points << step << m.logDerivativeMaximum();
        };
        const auto broad = model(1e-8, 1.0), medium = model(5e-9, 1.0);
        row("broad peak, 20 mV steps", broad, sipmmodel::scan(broad, 22.5, 26.5, 0.02), 0.02);
        row("medium peak, 20 mV steps", medium, sipmmodel::scan(medium, 22.5, 26.5, 0.02), 0.02);
        row("broad peak, uneven 10 to 30 mV steps", broad, unevenScan(broad, 0.02, 0.5), 0.03);
        sipmmodel::Model high = broad;
        high.vbd = 48.0;
        high.vcr = 56.0;
        row("breakdown at 48 V", high, sipmmodel::scan(high, 46.0, 50.0, 0.02), 0.02);
        for (const double celsius : {10.0, 30.0})
            QTest::newRow(qPrintable(QStringLiteral("the simulator's SiPM at %1 C, 20 mV steps").arg(celsius)))
                << simulatorScan(celsius, 22.5, 0.02) << 0.02 << simulatorPeak(celsius);
    }
    void noiselessModel()
    {
        QFETCH(Points, points);
        QFETCH(double, step);
        QFETCH(double, modelPeak);
        const iv::IvResult r = iv::analyseIvCurve(points);
        QVERIFY2(r.ok(), r.problem.c_str());
        QVERIFY2(std::abs(r.vbd - modelPeak) <= step,
                 qPrintable(QStringLiteral("V_LD %1 V, the model's LD peaks at %2 V").arg(r.vbd, 0, 'f', 4).arg(modelPeak, 0, 'f', 4)));
        QVERIFY(r.vbdSpread > 0.0 && r.vbdSpread < 0.05);
        QVERIFY2(r.ildProblem.empty(), r.ildProblem.c_str());
        QVERIFY(r.ildSlope > 0.35 && r.ildSlope < 1.0);
        QCOMPARE(r.used, int(points.size()));
        QCOMPARE(r.bias.size(), r.logDerivative.size());
    }

    // Where the points fall beside the peak does not move V_LD: the same
    // curve on grids shifted by fractions of a step. (A parabola through LD
    // at the points alone moved by 5 mV at 20 mV steps.)
    void gridPhase_data()
    {
        QTest::addColumn<QVector<Points>>("grids");
        const auto shifted = [](auto scan, double step) {
            QVector<Points> grids;
            for (int k = 0; k < 8; ++k)
                grids << scan(step * k / 8.0);
            return grids;
        };
        const sipmmodel::Model sharp;
        QTest::newRow("the tests' sharp model, 20 mV steps")
            << shifted([&](double at) { return sipmmodel::scan(sharp, 22.5 + at, 26.5 + at, 0.02); }, 0.02);
        QTest::newRow("the simulator's SiPM, 20 mV steps")
            << shifted([](double at) { return simulatorScan(20.0, 23.4 + at, 0.02); }, 0.02);
        QTest::newRow("the simulator's SiPM, 30 mV steps")
            << shifted([](double at) { return simulatorScan(20.0, 23.4 + at, 0.03); }, 0.03);
    }
    void gridPhase()
    {
        QFETCH(QVector<Points>, grids);
        double low = 1e9, high = -1e9;
        for (const Points &points : grids) {
            const iv::IvResult r = iv::analyseIvCurve(points);
            QVERIFY2(r.ok(), r.problem.c_str());
            low = std::min(low, r.vbd);
            high = std::max(high, r.vbd);
        }
        QVERIFY2(high - low < 0.0005, qPrintable(QStringLiteral("V_LD from %1 to %2 V").arg(low, 0, 'f', 5).arg(high, 0, 'f', 5)));
    }

    // k1 from the simulator's SiPM at five temperatures, every scan on the
    // same grid: the peak moves 282.5 mV, 14 1/8 steps, per 5 K, so its place
    // among the points changes steadily with the temperature, and the slope
    // is still the model's (the grid's error once tilted it by 0.2 mV/K).
    void k1OnOneGrid()
    {
        std::vector<iv::VbdPoint> points;
        for (const double celsius : {10.0, 15.0, 20.0, 25.0, 30.0}) {
            const iv::IvResult r = iv::analyseIvCurve(simulatorScan(celsius, 23.4, 0.02));
            QVERIFY2(r.ok(), r.problem.c_str());
            points.push_back({celsius, r.vbd, r.weightSigma()});
        }
        const iv::VbdFit fit = iv::fitVbdVsTemperature(points);
        QVERIFY2(fit.ok(), fit.problem.c_str());
        QVERIFY2(std::abs(fit.k1 - 0.0565) < 0.00002, qPrintable(QString::number(fit.k1 * 1e3, 'f', 4)));
    }

    // σ of V_LD is the scatter noise gives it: over 40 seeds, its mean is
    // within a factor of two of the standard deviation of the V_LD found.
    void noiseSigma_data()
    {
        QTest::addColumn<std::function<Points(unsigned)>>("scan");
        const sipmmodel::Model sharp;
        QTest::newRow("the tests' model, 1 % noise, 20 mV steps")
            << std::function<Points(unsigned)>([sharp](unsigned seed) { return sipmmodel::scan(sharp, 22.5, 26.5, 0.02, 0.01, seed); });
        QTest::newRow("the tests' model, 3 % noise, 10 mV steps")
            << std::function<Points(unsigned)>([sharp](unsigned seed) { return sipmmodel::scan(sharp, 22.5, 26.5, 0.01, 0.03, seed); });
        QTest::newRow("the simulator's SiPM, 3 % noise, 20 mV steps")
            << std::function<Points(unsigned)>([](unsigned seed) { return simulatorScan(20.0, 23.4, 0.02, 0.03, seed); });
    }
    void noiseSigma()
    {
        QFETCH(std::function<Points(unsigned)>, scan);
        std::vector<double> vbd, sigma;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            const iv::IvResult r = iv::analyseIvCurve(scan(seed));
            QVERIFY2(r.ok(), r.problem.c_str());
            QVERIFY(std::isfinite(r.vbdSigma) && r.vbdSigma > 0.0);
            vbd.push_back(r.vbd);
            sigma.push_back(r.vbdSigma);
        }
        double mean = 0.0, meanSigma = 0.0, var = 0.0;
        for (std::size_t i = 0; i < vbd.size(); ++i) {
            mean += vbd[i] / double(vbd.size());
            meanSigma += sigma[i] / double(vbd.size());
        }
        for (const double v : vbd)
            var += (v - mean) * (v - mean) / double(vbd.size() - 1);
        const double sd = std::sqrt(var);
        QVERIFY2(meanSigma > 0.5 * sd && meanSigma < 2.0 * sd,
                 qPrintable(QStringLiteral("σ %1 mV, scatter %2 mV").arg(meanSigma * 1e3).arg(sd * 1e3)));
    }

    // The same curve, noisy or not: shifted by +1 V, every voltage the
    // analysis gives moves by exactly 1 V; scaled, none moves.
    void shiftAndScale_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("noise");
        const sipmmodel::Model sharp;
        QTest::newRow("sharp peak, noiseless") << sipmmodel::scan(sharp, 22.5, 26.5, 0.02) << 0.0;
        QTest::newRow("sharp peak, 1 % noise") << sipmmodel::scan(sharp, 22.5, 26.5, 0.02, 0.01, 7) << 0.01;
        QTest::newRow("broad peak, 3 % noise, 8 mV steps")
            << sipmmodel::scan(model(1e-8, 1.0), 22.5, 26.5, 0.008, 0.03, 11) << 0.03;
        QTest::newRow("uneven steps") << unevenScan(sharp, 0.02, 0.4) << 0.0;
    }
    void shiftAndScale()
    {
        QFETCH(Points, points);
        const iv::IvResult base = iv::analyseIvCurve(points);
        QVERIFY2(base.ok(), base.problem.c_str());
        Points shifted = points;
        for (auto &p : shifted)
            p.bias += 1.0;
        const iv::IvResult moved = iv::analyseIvCurve(shifted);
        QVERIFY2(moved.ok(), moved.problem.c_str());
        QVERIFY(std::abs(moved.vbd - base.vbd - 1.0) < 1e-9);
        QVERIFY(std::abs(moved.vbdIld - base.vbdIld - 1.0) < 1e-9);
        QVERIFY(std::abs(moved.vbdSpread - base.vbdSpread) < 1e-9);
        QVERIFY(std::abs(moved.ildSlope - base.ildSlope) < 1e-9);
        for (const double scale : {0.1, 10.0, 1e4}) {
            Points scaled = points;
            for (auto &p : scaled)
                p.current *= scale;
            const iv::IvResult same = iv::analyseIvCurve(scaled);
            QVERIFY2(same.ok(), same.problem.c_str());
            QVERIFY2(std::abs(same.vbd - base.vbd) < 1e-9, qPrintable(QString::number(scale)));
            QVERIFY(std::abs(same.vbdSpread - base.vbdSpread) < 1e-9);
            QVERIFY(std::abs(same.vbdIld - base.vbdIld) < 1e-9);
        }
        // The order the points come in does not matter either.
        Points reversed(points.rbegin(), points.rend());
        QCOMPARE(iv::analyseIvCurve(reversed).vbd, base.vbd);
    }

    // Every curve that cannot give a breakdown voltage gives its sentence.
    void badCurve_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<QString>("sentence");
        const sipmmodel::Model m;
        const Points good = sipmmodel::scan(m, 22.5, 26.5, 0.02, 0.01, 3);
        const auto changed = [&good](auto change) {
            Points p = good;
            for (auto &point : p)
                change(point);
            return p;
        };
        QTest::newRow("flat floor just above the ammeter's floor")
            << changed([](iv::IvPoint &p) { p.current = 3e-12 * (1.0 + 0.01 * std::sin(p.bias * 77.0)); })
            << "a flat floor";
        QTest::newRow("disconnected: every current at or below the floor")
            << changed([](iv::IvPoint &p) { p.current = 1e-13; }) << "0 usable points of 201 (201 at or below the floor";
        QTest::newRow("negative and zero currents")
            << changed([](iv::IvPoint &p) { p.current = p.bias < 26.0 ? -1e-12 : 0.0; })
            << "0 usable points of 201 (201 negative or zero: a dark current is positive";
        QTest::newRow("negative, and the rest below the floor")
            << changed([](iv::IvPoint &p) { p.current = p.bias < 24.0 ? -2e-13 : 5e-13; })
            << "(75 negative or zero and 126 more at or below the floor of 1e-12 A: a disconnected SiPM";
        QTest::newRow("flat current well above the floor")
            << changed([](iv::IvPoint &p) { p.current = 1e-9 * (1.0 + 0.01 * std::sin(p.bias * 77.0)); })
            << "does not rise like a breakdown";
        QTest::newRow("plateau: a saturated ammeter")
            << changed([](iv::IvPoint &p) { p.current = std::min(p.current, 2e-8); }) << "plateau";
        QTest::newRow("scan ends during the rise")
            << Points(good.begin(), good.begin() + 106) << "still rising at the end of the scan";
        QTest::newRow("scan ends below breakdown")
            << Points(good.begin(), good.begin() + 90) << "does not rise like a breakdown";
        QTest::newRow("too few points") << sipmmodel::scan(m, 24.0, 26.0, 0.2) << "only 11 usable points of 11";
        Points repeated = good;
        repeated.push_back(good[100]);
        QTest::newRow("a bias repeated") << repeated << "appears more than once";
        Points nan = good;
        nan[40].current = NaN;
        QTest::newRow("a current that is not a number") << nan << "is not a finite number";
        Points inf = good;
        inf[150].current = Inf;
        QTest::newRow("an infinite current") << inf << "is not a finite number";
        Points badBias = good;
        badBias[5].bias = NaN;
        QTest::newRow("a bias that is not a number") << badBias << "the bias of point 6 is not a number";
        QTest::newRow("no points") << Points{} << "only 0 usable points";
    }
    void badCurve()
    {
        QFETCH(Points, points);
        QFETCH(QString, sentence);
        const iv::IvResult r = iv::analyseIvCurve(points);
        QVERIFY2(QString::fromStdString(r.problem).contains(sentence), r.problem.c_str());
        QVERIFY(std::isnan(r.vbd) && std::isnan(r.vbdIld) && std::isnan(r.vbdSpread));
    }

    // Currents at or below the floor are left out and counted, the negative
    // or zero ones said as such; the rest still give the breakdown voltage.
    void floorLeftOutAndCounted()
    {
        Points points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.02);
        const double expected = iv::analyseIvCurve(points).vbd;
        for (int i = 0; i < 30; ++i)
            points[i].current = i % 2 ? 0.0 : 5e-13;
        const iv::IvResult r = iv::analyseIvCurve(points);
        QVERIFY2(r.ok(), r.problem.c_str());
        QCOMPARE(r.belowFloor, 30);
        QCOMPARE(r.used, 171);
        QVERIFY(std::abs(r.vbd - expected) < 1e-9);
        QCOMPARE(r.notes.size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(r.notes.front()).startsWith("15 negative or zero and 15 more at or below the floor"),
                 r.notes.front().c_str());
    }

    // The settings are options, refused with a sentence when unusable, and
    // recorded in the result they made; other settings make other numbers.
    void settings()
    {
        const Points points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.01);
        iv::IvSettings wide;
        wide.window = 0.1;
        wide.spreadWindows = {0.05};
        const iv::IvResult r = iv::analyseIvCurve(points, wide);
        QVERIFY2(r.ok(), r.problem.c_str());
        QCOMPARE(r.settings.window, 0.1);
        QVERIFY(QString::fromStdString(iv::settingsText(r.settings)).contains(QStringLiteral("window ±0.1 V")));
        QVERIFY2(r.vbd > iv::analyseIvCurve(points).vbd, "a wider window moves the peak up");

        iv::IvSettings bad;
        bad.window = 0.0;
        QVERIFY(QString::fromStdString(iv::analyseIvCurve(points, bad).problem).contains(QStringLiteral("window")));
        bad = {};
        bad.ildTo = 0.05;
        QVERIFY(QString::fromStdString(iv::analyseIvCurve(points, bad).problem).contains(QStringLiteral("range")));
    }

    // The cross-check's flags: a curve whose 1/LD rises too slowly above
    // breakdown (a slow trigger-probability rise) is flagged, not refused.
    void ildFlags()
    {
        const iv::IvResult clean = iv::analyseIvCurve(sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.02));
        QVERIFY(!clean.ildSlopeFlagged && !clean.ildDisagreementFlagged && clean.notes.empty());
        const iv::IvResult slow = iv::analyseIvCurve(sipmmodel::scan(model(1e-8, 2.0), 22.5, 26.5, 0.02));
        QVERIFY2(slow.ok(), slow.problem.c_str());
        QVERIFY(slow.ildDisagreementFlagged);
        QVERIFY(!slow.notes.empty());
    }

    // The recorded scan of the simulator's SiPM, changed as real scans go
    // wrong: each gives the clean scan's V_LD, or says why it cannot (or
    // flags what it gives), never a wrong number unflagged.
    void mutatedScan_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QString>("text"); // in the problem, a note, or the flag's word
        const Points clean = recordedScan();
        QVERIFY(clean.size() == 86);
        const auto at = [&clean](double bias) {
            return std::size_t(std::find_if(clean.begin(), clean.end(), [bias](const iv::IvPoint &p) {
                                   return std::abs(p.bias - bias) < 1e-6;
                               }) - clean.begin());
        };
        const auto changed = [&clean](auto change) {
            Points p = clean;
            for (auto &point : p)
                change(point);
            return Mutation{p, {}, {}};
        };
        const auto glitch = [&](double bias, double factor) {
            Points p = clean;
            p[at(bias)].current *= factor;
            return Mutation{p, {}, {}};
        };
        QTest::newRow("as recorded") << Mutation{clean, {}, {}} << Expect::Value << "";
        QTest::newRow("x3 at the first point with an LD, 0.38 V below the peak")
            << glitch(23.96, 3.0) << Expect::Value << "at 23.96 V (row 4)";
        QTest::newRow("x100 below the peak") << glitch(24.10, 100.0) << Expect::Value << "at 24.10 V (row 11)";
        // Left out beside the peak, a reading leaves a gap where the local fits
        // hold four points: the next reading then moves V_LD by more than 4σ.
        QTest::newRow("/3 just below the peak") << glitch(24.26, 1.0 / 3.0) << Expect::Flagged << iv::FLAG_UNSTABLE;
        QTest::newRow("x100 at the peak") << glitch(24.34, 100.0) << Expect::Value << "at 24.34 V (row 23)";
        QTest::newRow("x3 above the peak") << glitch(24.50, 3.0) << Expect::Value << "at 24.50 V (row 31)";
        {
            Mutation pair = glitch(24.16, 3.0);
            pair.points[at(24.18)].current *= 3.0;
            QTest::newRow("a pair of glitches side by side below the peak")
                << pair << Expect::Value << "2 readings far from their neighbours' fit at 24.16 V (row 14)";
        }
        QTest::newRow("x3 at the scan's first reading") << glitch(23.90, 3.0) << Expect::Value << "at 23.90 V (row 1)";
        QTest::newRow("x100 far above the peak") << glitch(25.30, 100.0) << Expect::Value << "at 25.30 V (row 71)";
        QTest::newRow("an overflow reading") << glitch(25.50, 9.9e37 / clean[at(25.50)].current) << Expect::Value
                                             << "1 overflow reading at 25.50 V (row 81) left out";
        {
            Mutation m{clean, {}, {}};
            m.points.erase(m.points.begin() + std::ptrdiff_t(at(24.30)));
            m.missing = {{24.30, 21, iv::LeftOutKind::NotANumber}};
            QTest::newRow("a reading that is not a number at the peak, passed as missing")
                << m << Expect::Flagged << iv::FLAG_UNSTABLE;
            Mutation above{clean, {}, {}};
            above.points.erase(above.points.begin() + std::ptrdiff_t(at(24.60)));
            above.missing = {{24.60, 36, iv::LeftOutKind::NotANumber}};
            QTest::newRow("a reading that is not a number above the peak, passed as missing")
                << above << Expect::Value << "1 reading that is not a number at 24.60 V (row 36) left out";
        }
        {
            Mutation m{{}, {}, {}};
            for (const auto &p : clean) {
                if (p.bias > 24.19 && p.bias < 24.45)
                    m.missing.push_back({p.bias, p.row, iv::LeftOutKind::Empty});
                else
                    m.points.push_back(p);
            }
            QTest::newRow("too many readings missing around the peak")
                << m << Expect::Refused << "are missing or left out, more than 20 %";
        }
        // An offset that takes the scan's first readings to zero; one smaller
        // than the leakage (-20 to -58 pA here) bends the curve no more than
        // a SiPM's own leakage may, and moves V_LD down unseen.
        QTest::newRow("an ammeter offset of -65 pA")
            << changed([](iv::IvPoint &p) { p.current -= 65e-12; }) << Expect::Refused << "as from an ammeter's offset";
        // A mis-zeroed picoammeter adds one constant to every reading: -5 pA
        // moves V_LD by 3 mV, within 3σ; from -60 pA the low end's readings
        // go negative and the curve is refused. Between, and for any positive
        // offset, see mutatedScan's expected failures.
        const auto offset = [&changed](double amperes) {
            return changed([amperes](iv::IvPoint &p) { p.current += amperes; });
        };
        QTest::newRow("an ammeter offset of -5 pA") << offset(-5e-12) << Expect::Value << "";
        QTest::newRow("an ammeter offset of -20 pA") << offset(-20e-12) << Expect::Value << "";
        QTest::newRow("an ammeter offset of -50 pA")
            << offset(-50e-12) << Expect::Refused << "the current there is near zero";
        QTest::newRow("an ammeter offset of -100 pA") << offset(-100e-12) << Expect::Refused << "as from an ammeter's offset";
        QTest::newRow("an ammeter offset of +50 pA") << offset(50e-12) << Expect::Value << "";
        // The same offsets with the ammeter's zero given (its reading with
        // the bias off): subtracted, the curve is the clean one again.
        for (const double amperes : {-20e-12, -50e-12, -100e-12, 50e-12}) {
            Mutation zeroed{offset(amperes).points, {}, {}};
            zeroed.settings.ammeterZero = amperes;
            QTest::newRow(qPrintable(QStringLiteral("an ammeter offset of %1 pA, its zero given").arg(amperes * 1e12)))
                << zeroed << Expect::Value << "the ammeter's zero, " + QString::number(amperes) + " A, subtracted";
        }
        {
            // From 23.4 V the lowest readings go below zero: the scan itself
            // shows the ammeter reads low, and by enough to move V_LD.
            Points from234 = simulatorScan(20.0, 23.4, 0.02, 0.01, 3);
            for (auto &p : from234)
                p.current -= 50e-12;
            QTest::newRow("an ammeter offset of -50 pA on a scan from 23.4 V")
                << Mutation{from234, {}, {}} << Expect::Refused << "readings are negative";
            // Three readings of a current near zero going negative in the
            // ammeter's own noise show an offset too small to move V_LD.
            Mutation noisyZero = changed([](iv::IvPoint &) {});
            for (int k = 0; k < 3; ++k)
                noisyZero.points.insert(noisyZero.points.begin(), iv::IvPoint{23.84 - 0.02 * k, -0.1e-12 * (k + 1), 0});
            QTest::newRow("three readings in the noise below zero") << noisyZero << Expect::Value << "negative or zero";
            Mutation glitched = changed([](iv::IvPoint &) {});
            glitched.points[3].current = -glitched.points[3].current;
            glitched.points[5].current = -glitched.points[5].current;
            QTest::newRow("two readings negated") << glitched << Expect::Value << "negative or zero";
        }
        {
            Points longer = simulatorScan(20.0, 22.5, 0.02, 0.01, 3);
            for (auto &p : longer)
                p.current -= 50e-12;
            QTest::newRow("an ammeter offset of -50 pA on a scan from 22.5 V")
                << Mutation{longer, {}, {}} << Expect::Refused << "a falling LD";
        }
        {
            Mutation m{clean, {}, {}};
            std::mt19937 random(3);
            std::vector<double> currents;
            for (const auto &p : clean)
                currents.push_back(p.current);
            std::shuffle(currents.begin(), currents.end(), random);
            for (std::size_t i = 0; i < currents.size(); ++i)
                m.points[i].current = currents[i];
            QTest::newRow("currents shuffled") << m << Expect::Refused << "does not rise with the bias";
        }
        {
            std::mt19937 random(4);
            std::uniform_real_distribution<double> decade(-12.0, -7.0);
            QTest::newRow("currents at random")
                << changed([&](iv::IvPoint &p) { p.current = std::pow(10.0, decade(random)); }) << Expect::Refused
                << "does not rise with the bias";
        }
        QTest::newRow("a pure exponential")
            << changed([](iv::IvPoint &p) { p.current = 1e-11 * std::exp(6.0 * (p.bias - 23.9)) * (1.0 + 0.01 * std::sin(p.bias * 77.0)); })
            << Expect::Refused << "pure exponential";
        {
            Mutation every2{{}, {}, {}}, every3{{}, {}, {}};
            for (std::size_t i = 0; i < clean.size(); ++i) {
                if (i % 2 == 0)
                    every2.points.push_back(clean[i]);
                if (i % 3 == 0)
                    every3.points.push_back(clean[i]);
            }
            QTest::newRow("40 mV steps: 3 points a window") << every2 << Expect::Flagged << iv::FLAG_COARSE_STEP;
            QTest::newRow("60 mV steps: 2 points a window")
                << every3 << Expect::Refused << "too few points in the ±0.05 V window at this step (0.06 V)";
        }
        QTest::newRow("a cold scan: 6 pA at the peak")
            << changed([](iv::IvPoint &p) { p.current *= 0.025; }) << Expect::Refused
            << "below the 1e-11 A the peak is searched above (10x the floor of 1e-12 A";
        {
            Mutation cold = changed([](iv::IvPoint &p) { p.current *= 0.025; });
            cold.settings.floor = 1e-13;
            QTest::newRow("the cold scan with its floor given") << cold << Expect::Value << "";
        }
        QTest::newRow("cut 0.12 V after the peak")
            << Mutation{Points(clean.begin(), clean.begin() + std::ptrdiff_t(at(24.46))), {}, {}} << Expect::Refused
            << "too soon after the peak";
        QTest::newRow("cut 0.5 V after the peak: the cross-check's range cut short")
            << Mutation{Points(clean.begin(), clean.begin() + std::ptrdiff_t(at(24.84))), {}, {}} << Expect::Flagged
            << iv::FLAG_NEAR_EDGE;
        QTest::newRow("cut at the peak")
            << Mutation{Points(clean.begin(), clean.begin() + std::ptrdiff_t(at(24.36))), {}, {}} << Expect::Refused
            << "still rising at the end of the scan";
        {
            Mutation drift = changed([](iv::IvPoint &p) { p.temperature = 20.0 + 3.0 * (p.bias - 23.9); });
            QTest::newRow("the temperature drifting 0.3 K over the peak's window")
                << drift << Expect::Flagged << iv::FLAG_TEMPERATURE;
        }
    }
    void mutatedScan()
    {
        QFETCH(Mutation, mutation);
        QFETCH(Expect, expect);
        QFETCH(QString, text);
        // What the analysis cannot tell from the scan alone: a constant
        // added to every reading is, below breakdown, a SiPM with that much
        // more (or less) leakage, and V_LD moves with the leakage (about
        // 0.6 mV a pA here, 2.7 mV a pA at -50 pA). The scan starts 0.42 V
        // below the peak, where the offset's curve bends no more than a
        // leakage's own noise does, and no reading goes below zero; only a
        // reading of the ammeter's zero (the bias off: --zero, calibrate
        // --measure-zero) gives the offset, and with it these rows come out
        // right (the "its zero given" rows). -20 pA: 14 mV low; -50 pA:
        // 36 mV low; +50 pA: 23 mV high, each unflagged.
        const iv::IvResult clean = iv::analyseIvCurve(recordedScan());
        QVERIFY2(clean.ok() && !clean.flagged(), clean.problem.c_str());
        const iv::IvResult r = iv::analyseIvCurve(mutation.points, mutation.missing, mutation.settings);
        QString notes;
        for (const auto &n : r.notes)
            notes += QString::fromStdString(n) + " | ";
        if (expect == Expect::Refused) {
            QEXPECT_FAIL("an ammeter offset of -50 pA", "an offset smaller than the leakage looks like leakage", Abort);
            QVERIFY2(QString::fromStdString(r.problem).contains(text), qPrintable(QString::fromStdString(r.problem) + " / V_LD " + QString::number(r.vbd)));
            QVERIFY(std::isnan(r.vbd) && std::isnan(r.vbdSigma));
            return;
        }
        QVERIFY2(r.ok(), r.problem.c_str());
        if (expect == Expect::Flagged) {
            QVERIFY2(r.hasFlag(text.toStdString()), qPrintable(notes));
            QVERIFY(r.flagged());
            QVERIFY(std::abs(r.vbd - clean.vbd) < 0.05); // a value to look at, not a wild one
            return;
        }
        QVERIFY2(!r.flagged(), qPrintable(notes));
        QVERIFY2(text.isEmpty() || notes.contains(text), qPrintable(notes));
        const double bound = 3.0 * r.vbdSigma + 0.001;
        QEXPECT_FAIL("an ammeter offset of -20 pA", "an offset smaller than the leakage looks like leakage", Abort);
        QEXPECT_FAIL("an ammeter offset of +50 pA", "a positive offset looks like more leakage", Abort);
        QVERIFY2(std::abs(r.vbd - clean.vbd) <= bound,
                 qPrintable(QStringLiteral("V_LD %1 V, clean %2 V, σ %3 mV").arg(r.vbd, 0, 'f', 4).arg(clean.vbd, 0, 'f', 4).arg(r.vbdSigma * 1e3)));
    }

    // A glitch 0.7 V below the peak (a scan from 22.5 V): the first point
    // with an LD beside it was once taken for the peak, though nothing
    // rises into it. It is left out and named; V_LD stays.
    void glitchFarBelowThePeak()
    {
        const Points longer = simulatorScan(20.0, 22.5, 0.02, 0.01, 3);
        Points glitched = longer;
        const std::size_t k = std::size_t(std::lround((simulatorPeak(20.0) - 0.7 - 22.5) / 0.02));
        glitched[k].current *= 3.0;
        const iv::IvResult plain = iv::analyseIvCurve(longer), moved = iv::analyseIvCurve(glitched);
        QVERIFY2(plain.ok() && moved.ok() && !moved.flagged(), moved.problem.c_str());
        QVERIFY2(std::abs(moved.vbd - plain.vbd) <= 3.0 * moved.vbdSigma + 0.001,
                 qPrintable(QStringLiteral("x3 at 0.7 V below the peak: V_LD %1 V, without it %2 V").arg(moved.vbd).arg(plain.vbd)));
        QCOMPARE(moved.leftOut.size(), std::size_t(1));
        QCOMPARE(moved.leftOut.front().point, int(k) + 1);
    }

    // The peak's window and the temperatures in it: the points within
    // V_LD ± window, indices into the points given, and their mean.
    void peakWindow()
    {
        const Points points = recordedScan();
        const iv::IvResult r = iv::analyseIvCurve(points);
        QVERIFY2(r.ok(), r.problem.c_str());
        QCOMPARE(r.peakWindowFrom, r.vbd - 0.05);
        QCOMPARE(r.peakWindowTo, r.vbd + 0.05);
        QVERIFY(r.peakPoints.size() == 5);
        for (const int i : r.peakPoints)
            QVERIFY(std::abs(points[std::size_t(i)].bias - r.vbd) <= 0.05);
        QCOMPARE(r.peakTemperature, 20.0);
        QCOMPARE(r.peakTemperatureSpread, 0.0);
        QVERIFY(r.currentAtPeak > 3e-10 && r.currentAtPeak < 5e-10); // the file reads 3.99e-10 A at 24.34 V
    }

    // The local fits slide along the points with running sums: each LD is
    // the one the window's own fit gives, on a 48 V bias at 1 mV steps too.
    void slidingSums_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<double>("window");
        sipmmodel::Model high;
        high.vbd = 48.0;
        high.vcr = 56.0;
        QTest::newRow("48 V, 1 mV steps, 1 % noise") << sipmmodel::scan(high, 47.0, 49.5, 0.001, 0.01, 5) << 0.05;
        QTest::newRow("uneven steps") << unevenScan(sipmmodel::Model{}, 0.02, 0.5) << 0.03;
    }
    void slidingSums()
    {
        QFETCH(Points, points);
        QFETCH(double, window);
        std::vector<double> bias, logCurrent;
        for (const auto &p : points) {
            bias.push_back(p.bias);
            logCurrent.push_back(std::log(p.current));
        }
        const std::vector<double> ld = iv::logDerivative(bias, logCurrent, window);
        int compared = 0;
        for (std::size_t i = 0; i < bias.size(); ++i) {
            const auto direct = iv::localFitAt(bias, logCurrent, bias[i], window);
            QCOMPARE(std::isfinite(ld[i]), bool(direct));
            if (!direct)
                continue;
            ++compared;
            QVERIFY2(std::abs(ld[i] - direct->fit.coefficients[1]) <= 1e-7 * std::max(1.0, std::abs(ld[i])),
                     qPrintable(QStringLiteral("at %1 V: %2 / %3").arg(bias[i]).arg(ld[i]).arg(direct->fit.coefficients[1])));
        }
        QVERIFY(compared > int(bias.size()) / 2);
    }

    // The leave-one-out shift of each reading is what refitting without it
    // gives: exact for the parabola about the vertex, and the refit's
    // parabola re-centred on its own vertex differs by a second-order
    // change (within a quarter and 0.1 mV).
    void leaveOneOutIsARefit()
    {
        const Points points = sipmmodel::scan(sipmmodel::Model{}, 22.5, 26.5, 0.02, 0.01, 7);
        iv::UsableCurve curve = iv::usableCurve(points, 1e-12, 20);
        const iv::IvSettings s;
        const auto vertex = iv::refinedVertex(curve, 24.6, s.window, s);
        QVERIFY(vertex);
        const iv::LeaveOneOut loo = iv::leaveOneOutShifts(curve, vertex->at, s.window, s);
        QVERIFY(loo.done && loo.points.size() > 10);
        for (std::size_t k = 0; k < loo.points.size(); ++k) {
            iv::UsableCurve without = curve;
            const std::size_t i = std::size_t(loo.points[k]);
            for (auto *v : {&without.bias, &without.current, &without.logCurrent})
                v->erase(v->begin() + std::ptrdiff_t(i));
            const auto moved = iv::refinedVertex(without, vertex->at, s.window, s);
            QVERIFY(moved);
            const double refit = moved->at - vertex->at;
            QVERIFY2(std::abs(loo.shifts[k] - refit) <= 0.25 * std::abs(refit) + 1e-4,
                     qPrintable(QStringLiteral("at %1 V: %2 / %3 mV").arg(curve.bias[i]).arg(loo.shifts[k] * 1e3).arg(refit * 1e3)));
        }
    }

    void vbdFit_data()
    {
        QTest::addColumn<std::vector<iv::VbdPoint>>("points");
        QTest::addColumn<double>("k1");       // V/K expected
        QTest::addColumn<double>("k2");       // V/K² expected (0: linear)
        QTest::addColumn<QString>("linearWhy"); // empty: quadratic kept
        QTest::addColumn<double>("k1SigmaBelow"); // V/K
        const std::vector<double> five = {10, 15, 20, 25, 30};
        QTest::newRow("3 temperatures, linear") << vbdPoints({15, 20, 25}, 0.054, 0.0) << 0.054 << 0.0
                                                << "from 5 temperatures on, 3 measured" << 0.0008;
        QTest::newRow("4 temperatures with curvature: still linear")
            << vbdPoints({10, 15, 25, 30}, 0.054, 0.0005) << 0.054 << 0.0 << "4 measured" << 0.01; // σ shows the misfit
        QTest::newRow("5 temperatures, k2 = 0.5 mV/K² kept") << vbdPoints(five, 0.057, 0.0005) << 0.057 << 0.0005
                                                             << "" << 0.0005;
        QTest::newRow("5 temperatures, k2 kept through noise")
            << vbdPoints(five, 0.057, -0.0004, {0.002, -0.001, 0.0015, -0.002, 0.001}) << 0.057 << -0.0004 << "" << 0.0005;
        QTest::newRow("5 temperatures, no k2 in the noise: rejected")
            << vbdPoints(five, 0.054, 0.0, {0.002, -0.003, 0.001, 0.002, -0.002}) << 0.054 << 0.0 << "within 3σ" << 0.0005;
        QTest::newRow("5 temperatures, k2 too small to matter: rejected")
            << vbdPoints(five, 0.054, 0.00005, {}, 0.001) << 0.054 << 0.0 << "moves Vbd by only" << 0.0005;
    }
    void vbdFit()
    {
        QFETCH(std::vector<iv::VbdPoint>, points);
        QFETCH(double, k1);
        QFETCH(double, k2);
        QFETCH(QString, linearWhy);
        QFETCH(double, k1SigmaBelow);
        const iv::VbdFit fit = iv::fitVbdVsTemperature(points);
        QVERIFY2(fit.ok(), fit.problem.c_str());
        QCOMPARE(fit.t0, 20.0);
        QCOMPARE(fit.quadratic, linearWhy.isEmpty());
        QVERIFY(QString::fromStdString(fit.linearWhy).contains(linearWhy));
        // Recovered within 3σ (and, noiseless, exactly); σ of k1 small
        // beside it.
        const double k1Tolerance = std::max(3.0 * fit.k1Sigma, 1e-9);
        QVERIFY2(std::abs(fit.k1 - k1) <= k1Tolerance,
                 qPrintable(QStringLiteral("k1 %1 ± %2 mV/K").arg(fit.k1 * 1e3).arg(fit.k1Sigma * 1e3)));
        QVERIFY(fit.k1Sigma < k1SigmaBelow);
        if (fit.quadratic)
            QVERIFY(std::abs(fit.k2 - k2) <= std::max(3.0 * fit.k2Sigma, 1e-12));
        else
            QCOMPARE(fit.k2, 0.0);
        QCOMPARE(fit.residuals.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            QVERIFY(std::abs(fit.residuals[i] - (points[i].vbd - iv::fittedVbd(fit, points[i].temperature))) < 1e-12);
    }

    // σ of the parameters: what the points' own σ give them, made larger by
    // √(χ²/dof) when the points scatter about the line by more than that,
    // never smaller when they scatter less.
    void vbdFitSigma_data()
    {
        QTest::addColumn<std::vector<iv::VbdPoint>>("points");
        QTest::addColumn<double>("sigma"); // V, each point's
        const std::vector<double> five = {10, 15, 20, 25, 30};
        QTest::newRow("on the line") << vbdPoints(five, 0.0565, 0.0) << 0.005;
        QTest::newRow("within their σ") << vbdPoints(five, 0.0565, 0.0, {0.001, -0.002, 0.0, 0.002, -0.001}) << 0.005;
        QTest::newRow("scattered by more than their σ")
            << vbdPoints(five, 0.0565, 0.0, {0.004, -0.006, 0.002, 0.004, -0.004}, 0.001) << 0.001;
        QTest::newRow("below the least σ counted, 1 mV")
            << vbdPoints(five, 0.0565, 0.0, {0.0001, -0.0002, 0.0, 0.0002, -0.0001}, 0.0001) << 0.001;
    }
    void vbdFitSigma()
    {
        QFETCH(std::vector<iv::VbdPoint>, points);
        QFETCH(double, sigma);
        const iv::VbdFit fit = iv::fitVbdVsTemperature(points);
        QVERIFY2(fit.ok(), fit.problem.c_str());
        QVERIFY(!fit.quadratic);
        double chi2 = 0.0, spread = 0.0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            chi2 += std::pow(fit.residuals[i] / sigma, 2);
            spread += std::pow(points[i].temperature - fit.t0, 2);
        }
        QVERIFY(std::abs(fit.chi2 - chi2) < 1e-9 * std::max(1.0, chi2));
        const double birge = std::max(1.0, std::sqrt(chi2 / 3.0));
        QVERIFY2(std::abs(fit.k1Sigma - sigma / std::sqrt(spread) * birge) < 1e-12,
                 qPrintable(QStringLiteral("σ(k1) %1 mV/K").arg(fit.k1Sigma * 1e3)));
        QVERIFY(std::abs(fit.vbd0Sigma - sigma / std::sqrt(5.0) * birge) < 1e-12);
    }

    void vbdFitRefused_data()
    {
        QTest::addColumn<std::vector<iv::VbdPoint>>("points");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("two temperatures") << vbdPoints({15, 25}, 0.054, 0.0) << "at least 3 temperatures, 2 given";
        QTest::newRow("three points at two temperatures")
            << vbdPoints({15, 25, 25.05}, 0.054, 0.0) << "2 given (closer than 0.1 K count as one)";
        QTest::newRow("none") << std::vector<iv::VbdPoint>{} << "0 given";
        auto nan = vbdPoints({10, 20, 30}, 0.054, 0.0);
        nan[1].vbd = NaN;
        QTest::newRow("a breakdown voltage that is not a number") << nan << "not a number";
    }
    void vbdFitRefused()
    {
        QFETCH(std::vector<iv::VbdPoint>, points);
        QFETCH(QString, sentence);
        const iv::VbdFit fit = iv::fitVbdVsTemperature(points);
        QVERIFY2(QString::fromStdString(fit.problem).contains(sentence), fit.problem.c_str());
    }

    // A reference temperature given is kept: Vbd0 is the model's value there.
    void vbdFitReferenceGiven()
    {
        iv::VbdFitSettings settings;
        settings.referenceTemperature = 25.0;
        const iv::VbdFit fit = iv::fitVbdVsTemperature(vbdPoints({10, 20, 30}, 0.054, 0.0), settings);
        QVERIFY2(fit.ok(), fit.problem.c_str());
        QCOMPARE(fit.t0, 25.0);
        QVERIFY(std::abs(fit.vbd0 - (24.5 + 0.054 * 5.0)) < 1e-9);
    }
};

QTEST_APPLESS_MAIN(TestIvCurve)
#include "tst_ivcurve.moc"
