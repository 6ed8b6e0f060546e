// The simulated SiPM a calibration is run against: its dark current at known
// points, the TEC's TempOK rule, and the picoammeter that follows the kit's
// actual bias and SiPM temperature (in-process and through evalkit-sim).
#include "sim/ammeter.h"
#include "sim/darkcurrent.h"
#include "sim/simkit.h"
#include "sim/tempokrule.h"

#include <QPointF>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

bool near(double got, double expected, double relative)
{
    return std::abs(got - expected) <= relative * std::abs(expected);
}

// The avalanche term of the definition, averaged over the microcells by
// brute force: A·⟨y·(1 − e^{−y/Vp}) for y > 0⟩ with y = x − δ, δ normal of
// standard deviation breakdownSpread, by Simpson's rule over ±10σ, times
// the correlated noise, plus the leakage.
double averagedCurrent(const sim::SipmModel &m, double bias, double temperature)
{
    const double x = bias - sim::breakdownVoltage(m, temperature);
    const double thermal = std::exp2((temperature - m.t0) / m.doublingKelvin);
    const double s = m.breakdownSpread;
    const int n = 20000;
    const double h = 20.0 * s / n;
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        const double delta = -10.0 * s + k * h;
        const double y = x - delta;
        const double cell = y > 0.0 ? y * (1.0 - std::exp(-y / m.triggerScale)) : 0.0;
        const double density = std::exp(-0.5 * delta * delta / (s * s)) / (s * std::sqrt(2.0 * M_PI));
        sum += (k == 0 || k == n ? 1.0 : k % 2 ? 4.0 : 2.0) * cell * density;
    }
    const double left = m.criticalOvervoltage - std::max(x, 0.0);
    const double correlated = left * sim::CORRELATED_NOISE_CAP > m.criticalOvervoltage ? m.criticalOvervoltage / left
                                                                                       : sim::CORRELATED_NOISE_CAP;
    return m.leakage * thermal * std::exp(m.leakageSlope * x) + m.avalanche * thermal * sum * h / 3.0 * correlated;
}

} // namespace

class TestSimSipm : public QObject {
    Q_OBJECT
private slots:
    void darkCurrentAtPoints_data();
    void darkCurrentAtPoints();
    void breakdownFollowsTemperature();
    void logDerivativePeaksAtBreakdown();
    void tempOkRule_data();
    void tempOkRule();
    void ammeterFollowsBiasAndTemperature();
    void programAmmeterFollowsBias();
    void programAmmeterWithoutKit();
};


void TestSimSipm::darkCurrentAtPoints_data()
{
    QTest::addColumn<double>("bias");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("spread"); // V, the microcells' breakdown spread
    QTest::addColumn<double>("current");

    // With every microcell at Vbd (24.60 V at 25 °C, 56.5 mV/K): I0 100 pA,
    // a 0.5/V; A 1.3e-7 A/V, Vp 1.5 V, Vcr − Vbd 9 V; currents double every 10 K.
    QTest::newRow("sharp: at breakdown, the leakage I0") << 24.60 << 25.0 << 0.0 << 100e-12;
    QTest::newRow("sharp: 2 V below, I0·e^-1") << 22.60 << 25.0 << 0.0 << 3.678794411714424e-11;
    QTest::newRow("sharp: 0.1 V above") << 24.70 << 25.0 << 0.0 << 9.529566322556848e-10;
    // I0·e^1.5 + A·3·(1 − e^-2)·9/6
    QTest::newRow("sharp: 3 V above") << 27.60 << 25.0 << 0.0 << 5.062770282136154e-07;
    // Vbd(15 °C) = 24.035 V; both currents halved.
    QTest::newRow("sharp: 3 V above at 15 C") << 27.035 << 15.0 << 0.0 << 2.531385141068077e-07;
    // Beyond Vcr − Vbd / 20 of Vcr, correlated noise stops growing at 20×.
    QTest::newRow("sharp: past the critical voltage") << 34.10 << 25.0 << 0.0 << 2.4667688670873077e-05;
    QTest::newRow("no bias") << 0.0 << 25.0 << 0.0 << 0.0;

    // The simulator's SiPM, its microcells spread by 90 mV: the closed form
    // against the average taken by brute force.
    const sim::SipmModel m;
    QCOMPARE(m.breakdownSpread, 0.090);
    for (const auto &[name, bias, celsius] : {std::tuple{"spread: 1 V below", 23.60, 25.0},
                                              {"spread: 0.2 V below", 24.40, 25.0},
                                              {"spread: at breakdown", 24.60, 25.0},
                                              {"spread: 0.1 V above", 24.70, 25.0},
                                              {"spread: 3 V above at 15 C", 27.035, 15.0},
                                              {"spread: past the critical voltage", 34.10, 25.0}})
        QTest::newRow(name) << bias << celsius << m.breakdownSpread << averagedCurrent(m, bias, celsius);
    QTest::newRow("spread: no bias") << 0.0 << 25.0 << m.breakdownSpread << 0.0;
}

void TestSimSipm::darkCurrentAtPoints()
{
    QFETCH(double, bias);
    QFETCH(double, temperature);
    QFETCH(double, spread);
    QFETCH(double, current);
    sim::SipmModel model;
    model.breakdownSpread = spread;
    const double got = sim::darkCurrent(model, bias, temperature);
    QVERIFY2(near(got, current, 1e-9), qPrintable(QString("%1 A, expected %2 A").arg(got, 0, 'g', 12).arg(current, 0, 'g', 12)));
}

// The dark current's shape moves with Vbd(T) and only scales otherwise: the
// same overvoltage at another temperature gives the same current up to the
// thermal factor, so a breakdown voltage found from it moves by k1·ΔT.
void TestSimSipm::breakdownFollowsTemperature()
{
    const sim::SipmModel model;
    QCOMPARE(sim::breakdownVoltage(model, 25.0), 24.60);
    QVERIFY(qFuzzyCompare(sim::breakdownVoltage(model, 35.0) - sim::breakdownVoltage(model, 15.0), 20 * 0.0565));
    for (const double overvoltage : {-1.0, -0.05, 0.05, 0.5, 2.0, 5.0}) {
        const double warm = sim::darkCurrent(model, sim::breakdownVoltage(model, 30.0) + overvoltage, 30.0);
        const double cold = sim::darkCurrent(model, sim::breakdownVoltage(model, 10.0) + overvoltage, 10.0);
        QVERIFY2(near(warm / cold, 4.0, 1e-9), qPrintable(QString::number(overvoltage)));
    }
}

// What a calibration finds: spread over the microcells, d ln I / dV peaks at
// Vbd(T) itself at every temperature (on a 1 mV grid), 14 /V high and 0.36 V
// wide at half its height, as broad as a real SiPM's; so the slope of the
// peaks is the model's k1.
void TestSimSipm::logDerivativePeaksAtBreakdown()
{
    const sim::SipmModel model;
    for (const double temperature : {-20.0, 10.0, 25.0}) {
        const double vbd = sim::breakdownVoltage(model, temperature);
        const auto logDerivative = [&](double bias) {
            const double h = 1e-4;
            return (std::log(sim::darkCurrent(model, bias + h, temperature))
                    - std::log(sim::darkCurrent(model, bias - h, temperature)))
                   / (2 * h);
        };
        double peakAt = vbd - 1.0, peak = 0;
        for (int mV = -1000; mV <= 1000; ++mV) {
            const double bias = vbd + mV * 1e-3;
            if (const double ld = logDerivative(bias); ld > peak) {
                peak = ld;
                peakAt = bias;
            }
        }
        QVERIFY2(std::abs(peakAt - vbd) < 0.0015,
                 qPrintable(QString("at %1 C the peak is %2 V above Vbd").arg(temperature).arg(peakAt - vbd)));
        QVERIFY2(peak > 13.0 && peak < 14.5, qPrintable(QString::number(peak)));
        int above = 0;
        for (int mV = -1000; mV <= 1000; ++mV)
            above += logDerivative(vbd + mV * 1e-3) > peak / 2 ? 1 : 0;
        QVERIFY2(above > 320 && above < 400, qPrintable(QString("%1 mV above half the peak").arg(above)));
    }
}

void TestSimSipm::tempOkRule_data()
{
    // Set point 20 °C; the samples are (seconds, temperature) in order.
    QTest::addColumn<QList<QPointF>>("samples");
    QTest::addColumn<bool>("restartAtTwo"); // a new set point (the same 20 °C) at 2 s
    QTest::addColumn<bool>("tempOk");       // after the last sample

    QTest::newRow("in the band 5 s") << QList<QPointF>{{0, 20.4}, {2, 19.6}, {5, 20.0}} << false << true;
    QTest::newRow("in the band 4.9 s") << QList<QPointF>{{0, 20.4}, {2, 19.6}, {4.9, 20.0}} << false << false;
    QTest::newRow("the band's edge counts") << QList<QPointF>{{0, 20.5}, {5, 19.5}} << false << true;
    QTest::newRow("out at 3 s starts again")
        << QList<QPointF>{{0, 20.0}, {3, 20.6}, {4, 20.0}, {8.9, 20.0}} << false << false;
    QTest::newRow("in again for 5 s") << QList<QPointF>{{0, 20.0}, {3, 20.6}, {4, 20.0}, {9, 20.0}} << false << true;
    QTest::newRow("far away") << QList<QPointF>{{0, 25.0}, {60, 24.0}} << false << false;
    QTest::newRow("a new set point starts again")
        << QList<QPointF>{{0, 20.0}, {2, 20.0}, {5, 20.0}, {6.9, 20.0}} << true << false;
    QTest::newRow("5 s after the new set point")
        << QList<QPointF>{{0, 20.0}, {2, 20.0}, {5, 20.0}, {7, 20.0}} << true << true;
}

void TestSimSipm::tempOkRule()
{
    QFETCH(QList<QPointF>, samples);
    QFETCH(bool, restartAtTwo);
    QFETCH(bool, tempOk);
    sim::TempOkRule rule;
    const sim::TempOkRule::TimePoint start{};
    bool got = false;
    for (const QPointF &sample : samples) {
        const auto at = start + std::chrono::milliseconds(qRound64(sample.x() * 1000));
        if (restartAtTwo && sample.x() == 2)
            rule.restart();
        got = rule.update(at, sample.y(), 20.0);
    }
    QCOMPARE(got, tempOk);
}

// The reading is the model's current at the kit's measured bias and the
// SiPM's own temperature, whichever way they change: a set point over the
// port, the bias supply switched off, a new TEC set point.
void TestSimSipm::ammeterFollowsBiasAndTemperature()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.1);
    kit.setSipmLag(0.1);
    kit.setAmmeterNoise(0, 0);
    kit.setSetpoints(28.0, 25.0);
    std::string problem;
    const std::string socket = dir.filePath("kit.ammeter").toStdString();
    QVERIFY2(kit.serveAmmeter(socket, &problem), problem.c_str());

    const auto reading = [&]() {
        std::string why;
        const auto text = sim::readAmmeter(socket, &why);
        return text ? std::stod(*text) : -1.0;
    };
    const auto readsModelAt = [&](double bias, double temperature) {
        const double expected = sim::darkCurrent(sim::SipmModel{}, bias, temperature);
        return QTest::qWaitFor([&] { return near(reading(), expected, 1e-4); }, 20000);
    };
    QVERIFY(readsModelAt(28.0, 25.0));

    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("PVB 26.5\n");
    QVERIFY(readsModelAt(26.5, 25.0));
    port.write("1:ST 15.0\n");
    QVERIFY(readsModelAt(26.5, 15.0));
    port.write("PBE 0\n");
    QVERIFY(QTest::qWaitFor([&] { return reading() == 0.0; }, 20000));
}

// A sweep's measurement command: evalkit-sim ammeter --port P prints the
// current of the kit evalkit-sim serves on P, and follows its bias.
void TestSimSipm::programAmmeterFollowsBias()
{
    QProcess sim;
    sim.start(EVALKIT_SIM_PATH, {"--background", "--thermal-lag", "0.05", "--sipm-lag", "0.05", "--ammeter-noise",
                                 "0"});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
    const QString path = QString::fromUtf8(sim.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    QVERIFY2(!err.contains("no ammeter"), qPrintable(err));
    const auto pidMatch = QRegularExpression(R"(PID (\d+) serves)").match(err);
    QVERIFY(pidMatch.hasMatch());
    const pid_t pid = pid_t(pidMatch.captured(1).toInt());
    auto cleanup = qScopeGuard([pid] { ::kill(pid, SIGTERM); });

    const auto reading = [&]() {
        QProcess ammeter;
        ammeter.start(EVALKIT_SIM_PATH, {"ammeter", "--port", path});
        if (!ammeter.waitForFinished(10000) || ammeter.exitCode() != 0)
            return -1.0;
        bool ok = false;
        const double amps = QString::fromUtf8(ammeter.readAllStandardOutput()).trimmed().toDouble(&ok);
        return ok ? amps : -1.0;
    };
    // The kit starts at 28 V and a TEC set point of -20 °C.
    const double at28 = sim::darkCurrent(sim::SipmModel{}, 28.0, -20.0);
    QVERIFY2(QTest::qWaitFor([&] { return near(reading(), at28, 1e-4); }, 30000),
             qPrintable(QString("%1 A, expected %2 A").arg(reading()).arg(at28)));

    QSerialPort port(path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("PVB 26.0\n");
    QVERIFY(port.waitForBytesWritten(1000));
    const double at26 = sim::darkCurrent(sim::SipmModel{}, 26.0, -20.0);
    QVERIFY2(QTest::qWaitFor([&] { return near(reading(), at26, 1e-4); }, 30000),
             qPrintable(QString("%1 A, expected %2 A").arg(reading()).arg(at26)));
}

void TestSimSipm::programAmmeterWithoutKit()
{
    QProcess ammeter;
    ammeter.start(EVALKIT_SIM_PATH, {"ammeter", "--port", "/dev/pts/no-such-kit"});
    QVERIFY(ammeter.waitForFinished(10000));
    QCOMPARE(ammeter.exitCode(), 1);
    QCOMPARE(ammeter.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromUtf8(ammeter.readAllStandardError());
    QVERIFY2(err.startsWith("evalkit-sim ammeter: no simulated kit answers on ")
                 && err.endsWith("is evalkit-sim serving /dev/pts/no-such-kit?\n"),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestSimSipm)
#include "tst_simsipm.moc"
