// The one bias ramp: its steps as pure functions (never longer than the rate
// allows in a tick, on the kit's grid, landing on the target exactly), and
// its driver against a kit held in memory (each step confirmed before the
// next, a refused step ends the ramp where the kit holds, a stop between
// steps, a retarget from the last confirmed set point).
#include "link/biasramp.h"
#include "link/kitlimits.h"
#include "ramprule.h"
#include "link/rampdriver.h"

#include <QtTest>
#include <cmath>

namespace {

constexpr double TICK = 0.25;

// The fake clock's seconds as the ramp's steady clock (to the nanosecond).
BiasRamp::TimePoint at(double seconds)
{
    return BiasRamp::TimePoint(std::chrono::round<BiasRamp::Clock::duration>(std::chrono::duration<double>(seconds)));
}

double seconds(BiasRamp::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A kit that takes (or refuses) set points, and a clock that moves only when
// the driver waits or a command costs time.
struct FakeKit {
    double setPoint = 0.0;
    double clock = 0.0;
    double commandCost = 0.15; // the 0.125 s pause and the read-back
    std::optional<int> refuseAt; // the step (from 0) the kit does not take
    bool failLink = false;
    std::vector<double> sent;
    std::vector<double> sentAt;

    RampStepResult send(double volts)
    {
        sent.push_back(volts);
        sentAt.push_back(clock);
        clock += commandCost;
        RampStepResult result;
        if (failLink) {
            result.outcome = RampStepResult::Outcome::LinkFailed;
            return result;
        }
        KitStatus status;
        if (refuseAt && int(sent.size()) - 1 == *refuseAt) {
            status.vbiasSet = setPoint;
            result.outcome = RampStepResult::Outcome::NotTaken;
        } else {
            setPoint = volts;
            status.vbiasSet = volts;
            result.outcome = RampStepResult::Outcome::Confirmed;
        }
        result.last = status;
        return result;
    }

    RampHooks hooks(std::function<bool()> stop = {})
    {
        RampHooks h;
        h.send = [this](double v) { return send(v); };
        h.now = [this] { return at(clock); };
        h.waitFor = [this](BiasRamp::Clock::duration d) { clock += seconds(d); };
        h.stopRequested = std::move(stop);
        return h;
    }
};

double onGrid(double v) { return std::round(v * 100.0) / 100.0; }

} // namespace

class TestBiasRamp : public QObject {
    Q_OBJECT
private slots:
    void nextSetPoint_data();
    void nextSetPoint();
    void stepsKeepTheRule_data();
    void stepsKeepTheRule();
    void driverPacesAndConfirms();
    void refusedStepHoldsWhereTheKitIs();
    void linkFailureEndsTheRun();
    void stopBetweenSteps();
    void retargetContinuesFromConfirmed();
    void noStartWithoutPosition();
    void ruleCatchesAJump();
};

void TestBiasRamp::nextSetPoint_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("expected");
    QTest::newRow("up one tick at 1 V/s") << 10.0 << 20.0 << 1.0 << 0.25 << 10.25;
    QTest::newRow("down one tick at 1 V/s") << 10.0 << 0.0 << 1.0 << 0.25 << 9.75;
    QTest::newRow("a long wait still gives one tick's step") << 28.5 << 48.0 << 5.0 << 5.0 << 29.75;
    QTest::newRow("target within reach") << 10.0 << 10.1 << 1.0 << 0.25 << 10.1;
    QTest::newRow("target off the grid within reach") << 10.0 << 10.255 << 2.0 << 0.25 << 10.255;
    QTest::newRow("rounded onto the grid going up") << 10.0 << 20.0 << 0.5 << 0.25 << 10.12;
    QTest::newRow("rounded onto the grid going down") << 10.0 << 0.0 << 0.5 << 0.25 << 9.88;
    QTest::newRow("from off the grid going up") << 10.255 << 20.0 << 1.0 << 0.25 << 10.5;
    QTest::newRow("slow ramp: no grid step yet") << 10.0 << 20.0 << 0.01 << 0.5 << 10.0;
    QTest::newRow("slow ramp: one grid step after a second") << 10.0 << 20.0 << 0.01 << 1.0 << 10.01;
    QTest::newRow("slow ramp: still one grid step after long") << 10.0 << 20.0 << 0.01 << 30.0 << 10.01;
    QTest::newRow("no time elapsed") << 10.0 << 20.0 << 1.0 << 0.0 << 10.0;
    QTest::newRow("at the target") << 10.0 << 10.0 << 1.0 << 0.25 << 10.0;
    QTest::newRow("no rate") << 10.0 << 20.0 << 0.0 << 0.25 << 10.0;
}

void TestBiasRamp::nextSetPoint()
{
    QFETCH(double, position);
    QFETCH(double, target);
    QFETCH(double, rate);
    QFETCH(double, elapsed);
    QFETCH(double, expected);
    QCOMPARE(rampNextSetPoint(position, target, rate, elapsed), expected);
}

// Whatever the rate, and however late the driver comes back (a long poll
// period of the program), no step is longer than the rate allows in a tick,
// every step but the last lies on the grid, and the last is the target.
void TestBiasRamp::stepsKeepTheRule_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("late"); // s the driver comes back after each step's due time
    QTest::newRow("1 V/s up, on time") << 28.5 << 30.0 << 1.0 << 0.0;
    QTest::newRow("5 V/s up, poll 5 s") << 28.5 << 48.0 << 5.0 << 5.0;
    QTest::newRow("10 V/s down to 0, poll 0.5 s") << 50.0 << 0.0 << 10.0 << 0.5;
    QTest::newRow("0.5 V/s to an off-grid target") << 28.5 << 29.333 << 0.5 << 0.1;
    QTest::newRow("0.01 V/s, the slowest") << 28.5 << 28.55 << 0.01 << 0.0;
    QTest::newRow("0.03 V/s, between grid and tick") << 28.5 << 28.7 << 0.03 << 0.0;
    QTest::newRow("from off the grid down") << 28.505 << 27.0 << 1.0 << 0.0;
}

void TestBiasRamp::stepsKeepTheRule()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, rate);
    QFETCH(double, late);
    FakeKit kit;
    kit.setPoint = from;
    kit.commandCost = 0.0;
    BiasRamp ramp(rate);
    ramp.setPosition(from);
    ramp.setTarget(to);
    RampHooks hooks = kit.hooks();
    hooks.waitFor = [&](BiasRamp::Clock::duration d) { kit.clock += seconds(d) + late; };
    const RampRun run = runRamp(ramp, hooks);
    QCOMPARE(run.end, RampRun::End::Reached);
    QVERIFY(!kit.sent.empty());
    QCOMPARE(kit.sent.back(), to);
    QCOMPARE(*ramp.position(), to);
    const auto broken = rampRuleBroken(from, kit.sent, rate);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
    for (std::size_t i = 0; i + 1 < kit.sent.size(); ++i)
        QVERIFY2(std::abs(kit.sent[i] - onGrid(kit.sent[i])) < 1e-9, qPrintable(QString::number(kit.sent[i])));
    // Never faster than the rate on average either.
    const double seconds = kit.sentAt.back() - kit.sentAt.front() + rampStepInterval(rate);
    QVERIFY(std::abs(to - from) / seconds <= rate + 1e-9);
}

void TestBiasRamp::driverPacesAndConfirms()
{
    FakeKit kit;
    kit.setPoint = 28.0;
    BiasRamp ramp(1.0);
    ramp.setPosition(28.0);
    ramp.setTarget(29.0);
    std::vector<double> confirmed;
    RampHooks hooks = kit.hooks();
    hooks.confirmed = [&](double v, const RampStepResult &) { confirmed.push_back(v); };
    QCOMPARE(runRamp(ramp, hooks).end, RampRun::End::Reached);
    QCOMPARE(kit.sent, (std::vector<double>{28.25, 28.5, 28.75, 29.0}));
    QCOMPARE(confirmed, kit.sent);
    for (std::size_t i = 1; i < kit.sentAt.size(); ++i)
        QVERIFY(kit.sentAt[i] - kit.sentAt[i - 1] >= TICK - 1e-9);
}

void TestBiasRamp::refusedStepHoldsWhereTheKitIs()
{
    FakeKit kit;
    kit.setPoint = 28.0;
    kit.refuseAt = 2;
    BiasRamp ramp(1.0);
    ramp.setPosition(28.0);
    ramp.setTarget(30.0);
    const RampRun run = runRamp(ramp, kit.hooks());
    QCOMPARE(run.end, RampRun::End::NotTaken);
    QCOMPARE(kit.sent.size(), std::size_t(3)); // nothing after the refused step
    QCOMPARE(*ramp.position(), 28.5);
    QCOMPARE(ramp.target(), 28.5);
    QCOMPARE(*run.lastSent, 28.75);
    QCOMPARE(*run.lastStep.last->vbiasSet, 28.5);
}

void TestBiasRamp::linkFailureEndsTheRun()
{
    FakeKit kit;
    kit.failLink = true;
    BiasRamp ramp(1.0);
    ramp.setPosition(28.0);
    ramp.setTarget(30.0);
    QCOMPARE(runRamp(ramp, kit.hooks()).end, RampRun::End::LinkFailed);
    QCOMPARE(kit.sent.size(), std::size_t(1));
    QVERIFY(!ramp.position()); // not known until the kit reports again
}

void TestBiasRamp::stopBetweenSteps()
{
    FakeKit kit;
    kit.setPoint = 28.0;
    BiasRamp ramp(1.0);
    ramp.setPosition(28.0);
    ramp.setTarget(30.0);
    const RampRun run = runRamp(ramp, kit.hooks([&] { return kit.sent.size() == 2; }));
    QCOMPARE(run.end, RampRun::End::Stopped);
    QCOMPARE(*ramp.position(), 28.5);
    QCOMPARE(kit.setPoint, 28.5);
}

void TestBiasRamp::retargetContinuesFromConfirmed()
{
    FakeKit kit;
    kit.setPoint = 28.0;
    BiasRamp ramp(1.0);
    ramp.setPosition(28.0);
    ramp.setTarget(30.0);
    runRamp(ramp, kit.hooks([&] { return kit.sent.size() == 2; }));
    ramp.setTarget(27.9);
    QCOMPARE(runRamp(ramp, kit.hooks()).end, RampRun::End::Reached);
    QCOMPARE(kit.sent, (std::vector<double>{28.25, 28.5, 28.25, 28.0, 27.9}));
    // The first step after the retarget waits its tick too.
    QVERIFY(kit.sentAt[2] - kit.sentAt[1] >= TICK - 1e-9);
}

void TestBiasRamp::noStartWithoutPosition()
{
    FakeKit kit;
    BiasRamp ramp(1.0);
    ramp.setPosition(std::numeric_limits<double>::quiet_NaN());
    ramp.setTarget(30.0);
    QCOMPARE(runRamp(ramp, kit.hooks()).end, RampRun::End::NoStart);
    QVERIFY(kit.sent.empty());
}

void TestBiasRamp::ruleCatchesAJump()
{
    QVERIFY(rampRuleBroken(28.5, {48.0}, 5.0));
    QVERIFY(rampRuleBroken(28.5, {29.75, 31.5}, 5.0));
    QVERIFY(!rampRuleBroken(28.5, {29.75, 31.0, 31.01}, 5.0));
}

QTEST_GUILESS_MAIN(TestBiasRamp)
#include "tst_biasramp.moc"
