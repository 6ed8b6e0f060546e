// Temperature compensation as tables: the breakdown model, what one reading
// leads to (follow, unchanged within the dead-band, clamped, or held and
// why), what a run of readings leads to in the runner that `evalkit track`
// and the kit service share, the sentence that says so, and the parameters'
// ranges.
#include "link/compensation.h"
#include "link/compensationrunner.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

// Checks temperature compensation at three levels: the breakdown formula, the judgement of a
// single reading, and a runner that remembers the last accepted reading. A step takes the
// parameters, a reading with its times and the target in force, and yields an outcome, a reason, a
// clamp and a target. The tables compare those fields together with the short action text and the
// longer sentence made from them. In the runner tests each followed target is handed back as the
// one in force, so the order of the readings matters.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A SiPM with Vbd 25.617 V at 25 °C and 54 mV/K, held at 3 V overvoltage.
CompensationParams sipm()
{
    // Fields not set here keep their defaults. Rows that expect an unclamped 28.61 V therefore
    // also need a default maximum bias of at least that.
    CompensationParams p;
    p.breakdownRef = 25.617;
    p.referenceTemp = 25.0;
    p.k1VPerK = 0.054;
    p.overvoltage = 3.0;
    return p;
}

using Outcome = CompensationStep::Outcome;
using Why = CompensationStep::Why;
using Clamp = CompensationStep::Clamp;

// One reading fed to the runner: its temperature (NaN: none as a number),
// when it was read and when it is looked at.
struct Fed {
    double celsius;
    double at;
    double now;
    // Defaults to false so that a reading can be written with three values, and a fourth is needed
    // just for a lost link.
    bool linkLost = false;
};
using Feeds = QList<Fed>;

// A reading looked at 0.1 s after it was taken.
Fed reading(double celsius, double at) { return {celsius, at, at + 0.1}; }

} // namespace

// Qt Test keeps table cells by their meta-type, so each custom type used in addColumn and QFETCH
// has to be declared, and at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Feeds)

Q_DECLARE_METATYPE(CompensationParams)
Q_DECLARE_METATYPE(CompensationInput)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Why)
Q_DECLARE_METATYPE(Clamp)

class TestCompensation : public QObject {
    Q_OBJECT
private slots:
    // The model is Vbd = ref + k1 × ΔT + k2 × ΔT². With k2 at 0.5 mV/K², 10 K warmer gives 25.617
    // + 0.54 + 0.05 = 26.207 V, and 10 K colder gives 25.617 − 0.54 + 0.05 = 25.127 V: the
    // quadratic term adds on both sides of the reference.
    void breakdown_data()
    {
        QTest::addColumn<double>("k2");
        QTest::addColumn<double>("celsius");
        QTest::addColumn<double>("expected");
        QTest::newRow("at the reference") << 0.0 << 25.0 << 25.617;
        QTest::newRow("2 K warmer") << 0.0 << 27.0 << 25.725;
        QTest::newRow("45 K colder") << 0.0 << -20.0 << 23.187;
        QTest::newRow("quadratic term, 10 K warmer") << 0.5 << 35.0 << 26.207;
        QTest::newRow("quadratic term, 10 K colder") << 0.5 << 15.0 << 25.127;
    }
    void breakdown()
    {
        QFETCH(double, k2);
        QFETCH(double, celsius);
        QFETCH(double, expected);
        CompensationParams p = sipm();
        p.k2VPerK2 = k2 / 1000.0; // the table's k2 in mV/K²
        QVERIFY2(std::abs(breakdownVoltage(p, celsius) - expected) < 1e-9,
                 qPrintable(QString::number(breakdownVoltage(p, celsius), 'g', 12)));
    }

    // Most rows start from one reading that is followed and change just what the row is about, so
    // that a different outcome can be put down to that change.
    void step_data()
    {
        QTest::addColumn<CompensationParams>("params");
        QTest::addColumn<CompensationInput>("input");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<Why>("why");
        QTest::addColumn<Clamp>("clamp");
        QTest::addColumn<double>("target");
        QTest::addColumn<QString>("action");

        // A fresh reading of 24.87 °C, 0.1 s after one of 24.86 °C, with 28.59 V in force.
        CompensationInput fresh;
        // This reading passes the checks on age and rate: it is 0.2 s old with 1 s allowed, and it
        // moved 0.01 K in 0.1 s, which is 0.1 K/s against a limit of 5 K/s.
        fresh.temperature = 24.87;
        fresh.readAt = 100.0;
        fresh.now = 100.2;
        fresh.staleAfter = 1.0;
        fresh.previous = TemperatureSample{24.86, 99.9};
        fresh.setPoint = 28.59;
        const double wanted = 28.61; // 25.617 + 0.054 × (24.87 − 25) + 3 = 28.60998, on the grid

        // Changes a copy, so fresh stays the same for the rows that follow. The parameter is
        // generic because each row passes a lambda of its own type.
        auto with = [&](auto change) {
            CompensationInput input = fresh;
            change(input);
            return input;
        };
        QTest::newRow("follows a move of two grid steps")
            << sipm() << fresh << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        QTest::newRow("the first target, none in force")
            << sipm() << with([](auto &i) { i.setPoint.reset(); i.previous.reset(); })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        // The new target is about 0.005 V away, half a grid step, so nothing moves. The step then
        // reports the value in force, 28.605, and not the grid value 28.61.
        QTest::newRow("within the dead-band: unchanged")
            << sipm() << with([](auto &i) { i.setPoint = 28.605; })
            << Outcome::Unchanged << Why::None << Clamp::None << 28.605 << "unchanged";
        // A difference of one full 0.01 V step has to count as a move, upwards here and downwards
        // in the next row. Floating-point error in the subtraction must not let it slip inside the
        // dead-band.
        QTest::newRow("a rise of one grid step follows")
            << sipm() << with([](auto &i) { i.setPoint = 28.60; })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        QTest::newRow("a drop of one grid step follows")
            << sipm() << with([](auto &i) { i.setPoint = 28.62; })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";

        CompensationParams low = sipm();
        low.maxBias = 27.0;
        QTest::newRow("clamped to the maximum bias")
            << low << fresh << Outcome::Follow << Why::None << Clamp::MaxBias << 27.0 << "clamped";
        // Rounding 27.005 to the nearest grid value could give 27.01, above the maximum. The
        // clamped target is therefore taken downwards, to 27.00.
        CompensationParams offGrid = sipm();
        offGrid.maxBias = 27.005;
        QTest::newRow("clamped onto the grid below an off-grid maximum")
            << offGrid << fresh << Outcome::Follow << Why::None << Clamp::MaxBias << 27.0 << "clamped";
        // The clamp is reported separately from the outcome. Nothing changes here, yet the action
        // still reads "clamped" and not "unchanged", so an operator keeps seeing that the limit
        // applies.
        QTest::newRow("clamped and already there: unchanged, still said")
            << low << with([](auto &i) { i.setPoint = 27.0; })
            << Outcome::Unchanged << Why::None << Clamp::MaxBias << 27.0 << "clamped";
        // 25.617 − 0.007 − 26 is about −0.39 V. A negative sum is a valid result of these
        // parameters, and it is raised to 0 V, not refused.
        CompensationParams under = sipm();
        under.overvoltage = -26.0;
        QTest::newRow("clamped to 0 V")
            << under << fresh << Outcome::Follow << Why::None << Clamp::Zero << 0.0 << "clamped";

        // The age is 101.5 − 100.0 = 1.5 s, more than the 1 s in staleAfter. As in the other
        // holds, the target stays at the 28.59 V in force.
        QTest::newRow("stale: older than two poll periods")
            << sipm() << with([](auto &i) { i.now = 101.5; })
            << Outcome::Hold << Why::Stale << Clamp::None << 28.59 << "held: stale";
        QTest::newRow("link lost")
            << sipm() << with([](auto &i) { i.linkLost = true; })
            << Outcome::Hold << Why::LinkLost << Clamp::None << 28.59 << "held: link lost";
        QTest::newRow("missing")
            << sipm() << with([](auto &i) { i.temperature.reset(); })
            << Outcome::Hold << Why::Missing << Clamp::None << 28.59 << "held: missing";
        // NaN compares false with everything, so a plain range test could let it through. It has
        // to end as a missing reading.
        QTest::newRow("NaN is missing")
            << sipm() << with([](auto &i) { i.temperature = NaN; })
            << Outcome::Hold << Why::Missing << Clamp::None << 28.59 << "held: missing";
        // The previous sample is removed so that the range check alone decides: from 24.86 to 85
        // °C in 0.1 s would be a jump as well.
        QTest::newRow("above the plausible range")
            << sipm() << with([](auto &i) { i.temperature = 85.0; i.previous.reset(); })
            << Outcome::Hold << Why::OutOfRange << Clamp::None << 28.59 << "held: out of range";
        // With no target in force there is nothing to hold, and the step says so with a NaN
        // target.
        QTest::newRow("below the plausible range, none in force")
            << sipm() << with([](auto &i) { i.temperature = -100.0; i.previous.reset(); i.setPoint.reset(); })
            << Outcome::Hold << Why::OutOfRange << Clamp::None << NaN << "held: out of range";
        // 0.87 K in 0.1 s is 8.7 K/s, above the 5 K/s limit. The next row spreads the same change
        // over 1 s, 0.87 K/s, and is followed.
        QTest::newRow("a jump faster than a TEC moves")
            << sipm() << with([](auto &i) { i.previous = TemperatureSample{24.0, 99.9}; })
            << Outcome::Hold << Why::TooFast << Clamp::None << 28.59 << "held: too fast";
        QTest::newRow("the same change over a longer time follows")
            << sipm() << with([](auto &i) { i.previous = TemperatureSample{24.0, 99.0}; })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        // 0.01 K in 1 ms would be 10 K/s if divided out, yet one step of the last digit may be
        // mere rounding and is let through. The next row moves 0.02 K in the same time, and that
        // is held.
        QTest::newRow("the reading's last digit within a millisecond is no jump")
            << sipm() << with([](auto &i) { i.previous = TemperatureSample{24.86, 99.999}; })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        QTest::newRow("two of its steps within a millisecond are")
            << sipm() << with([](auto &i) { i.previous = TemperatureSample{24.85, 99.999}; })
            << Outcome::Hold << Why::TooFast << Clamp::None << 28.59 << "held: too fast";
        // No time lies between the two samples, so a rate taken by division would be 0/0. The same
        // reading again has to count as no change.
        QTest::newRow("the same reading again is no jump")
            << sipm() << with([](auto &i) { i.previous = TemperatureSample{24.87, 100.0}; })
            << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        // A profile's model, measured from 10 to 20 °C: 4.87 K beyond, within
        // the 5 K allowed, it is followed; beyond the margin, held.
        CompensationParams calibrated = sipm();
        calibrated.calibratedRange = Range{10.0, 20.0};
        QTest::newRow("outside the calibrated range, within the margin")
            << calibrated << fresh << Outcome::Follow << Why::None << Clamp::None << wanted << "followed";
        // Each row keeps its own copy of the parameters, so this change leaves the row above
        // alone. The 4 K margin stays in force for the last row too, where 29 − 24.87 = 4.13 K is
        // just beyond it.
        calibrated.maxExtrapolation = 4.0;
        QTest::newRow("beyond the calibrated range and its margin")
            << calibrated << fresh << Outcome::Hold << Why::BeyondCalibration << Clamp::None << 28.59
            << "held: beyond calibration";
        calibrated.calibratedRange = Range{29.0, 40.0}; // 4.13 K below
        QTest::newRow("below the calibrated range and its margin")
            << calibrated << fresh << Outcome::Hold << Why::BeyondCalibration << Clamp::None << 28.59
            << "held: beyond calibration";
    }

    // What a step beyond the calibrated range says: the range, how far, and
    // the margin; within the margin, once by the program.
    void extrapolation()
    {
        CompensationParams params = sipm();
        params.calibratedRange = Range{10.0, 20.0};
        params.maxExtrapolation = 4.0;
        // compensationAt is given no target in force, so the sentence reads "holding:" with no
        // voltage in it.
        const CompensationStep held = compensationAt(params, 24.87);
        QCOMPARE(describeCompensation(params, held),
                 QString::fromUtf8("holding: the temperature 24.87 °C is 4.87 K outside the calibrated range 10.00 to "
                                   "20.00 °C, more than the 4 K of extrapolation allowed"));
        // The note speaks of extrapolation that is being used. A held step uses none, and its own
        // sentence already gives the reason.
        QVERIFY(!extrapolationNote(params, held));
        params.maxExtrapolation = 5.0;
        const CompensationStep followed = compensationAt(params, 24.87);
        QCOMPARE(extrapolationNote(params, followed).value_or(QString()),
                 QString::fromUtf8("the temperature 24.87 °C is 4.87 K outside the calibrated range 10.00 to 20.00 "
                                   "°C: Vbd(T) is extrapolated (up to 5 K is allowed)"));
        QVERIFY(describeCompensation(params, followed).endsWith(QString::fromUtf8(", 4.87 K outside the calibrated range 10.00 to 20.00 °C")));
        // 15 °C lies inside the calibrated 10 to 20 °C, so there is nothing to note.
        QVERIFY(!extrapolationNote(params, compensationAt(params, 15.0)));
        params.calibratedRange.reset(); // no profile: no range to judge by
        // −55 °C is far from the reference but still plausible, so without a calibrated range it
        // is accepted.
        QCOMPARE(compensationAt(params, -55.0).why, CompensationStep::Why::None);
        params.maxExtrapolation = -1.0;
        QVERIFY(compensationParamsProblem(params).value_or(QString()).contains("maximum extrapolation"));
    }
    void step()
    {
        QFETCH(CompensationParams, params);
        QFETCH(CompensationInput, input);
        QFETCH(Outcome, outcome);
        QFETCH(Why, why);
        QFETCH(Clamp, clamp);
        QFETCH(double, target);
        QFETCH(QString, action);
        const CompensationStep s = compensationStep(params, input);
        QCOMPARE(s.outcome, outcome);
        QCOMPARE(s.why, why);
        QCOMPARE(s.clamp, clamp);
        // NaN is not equal to itself, so a row that expects no target needs isnan instead of the
        // tolerance.
        QVERIFY2(std::isnan(target) ? std::isnan(s.target) : std::abs(s.target - target) < 1e-9,
                 qPrintable(QString::number(s.target, 'g', 12)));
        // Follow and Unchanged both count as accepted. A held step must leave its breakdown
        // voltage non-finite, so that no caller can take a number from a reading that was refused.
        QCOMPARE(s.accepted(), outcome != Outcome::Hold);
        QCOMPARE(std::isfinite(s.breakdown), s.accepted());
        QCOMPARE(compensationAction(s), action);
    }

    // The runner as both programs drive it: each step's target becomes the
    // target in force for the next one, as the ramp's target does.
    void runner_data()
    {
        QTest::addColumn<double>("interval"); // s: track's --interval, the service's poll period
        QTest::addColumn<Feeds>("feeds");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<double>("target"); // the target in force at the end

        // 25.0 °C gives 28.617 V, 28.62 on the grid. 25.1 °C gives 28.6224 V, still 28.62, so
        // nothing moves. 25.3 °C gives 28.6332 V and the target goes to 28.63.
        QTest::newRow("a drift is followed, a grid step at a time")
            << 0.5 << Feeds{reading(25.0, 0.0), reading(25.1, 0.5), reading(25.1, 1.0), reading(25.3, 1.5)}
            << QStringList{"followed", "unchanged", "unchanged", "followed"} << 28.63;
        // 20 K in 0.5 s is 40 K/s and is held. The third reading is compared with the 25.0 °C
        // accepted at 0 s, 0.2 K in 1 s. Compared with the glitch it would look like a fall of
        // about 40 K/s and be held as well.
        QTest::newRow("a one-reading glitch is held, the reading after it followed")
            << 0.5 << Feeds{reading(25.0, 0.0), reading(45.0, 0.5), reading(25.2, 1.0)}
            << QStringList{"followed", "held: too fast", "followed"} << 28.63;
        // The rate check compares with the last accepted reading, so the
        // reading after a glitch is no jump of its own.
        QTest::newRow("a held reading is never the next one's comparison")
            << 0.5 << Feeds{reading(25.0, 0.0), reading(61.0, 0.5), reading(25.0, 1.0)}
            << QStringList{"followed", "held: out of range", "unchanged"} << 28.62;
        // A jump that persists (a sensor or wiring fault: the SiPM is still
        // where it was) is held until the readings come back to the last
        // accepted one, however long that takes.
        QTest::newRow("a persistent jump is held, then the readings come back")
            << 0.5
            << Feeds{reading(25.0, 0.0), reading(55.0, 0.5), reading(55.0, 3.0), reading(55.0, 7.0),
                     reading(55.0, 20.0), reading(25.1, 20.5)}
            << QStringList{"followed", "held: too fast", "held: too fast", "held: too fast", "held: too fast",
                           "unchanged"}
            << 28.62;
        // By the last reading 30 K have spread over 60 s, 0.5 K/s, which the rate limit alone
        // would accept. A hold after a jump must therefore last by itself, and neither time
        // passing nor a lost link in between may end it.
        QTest::newRow("a jump is held through a lost link and a long gap")
            << 0.5
            << Feeds{reading(25.0, 0.0), reading(55.0, 0.5), Fed{55.0, 0.5, 5.0, true}, reading(55.0, 60.0)}
            << QStringList{"followed", "held: too fast", "held: link lost", "held: too fast"} << 28.62;
        // 28.0 °C is 3 K from the last accepted reading after 1 s, under 5 K/s, and is still held.
        // Once a jump is held, nearness to the last accepted reading decides: 25.3 °C is near
        // enough, 28.0 °C is not.
        QTest::newRow("after a jump, readings on their way back are held until they are back")
            << 0.5 << Feeds{reading(25.0, 0.0), reading(30.0, 0.5), reading(28.0, 1.0), reading(25.3, 1.5)}
            << QStringList{"followed", "held: too fast", "held: too fast", "followed"} << 28.63;
        // A missing reading, unlike a jump, leaves no hold behind: the next one is judged as
        // usual, and since it asks for the same 28.62 V the outcome is "unchanged".
        QTest::newRow("a missing reading holds, the next follows")
            << 0.5 << Feeds{reading(25.0, 0.0), reading(NaN, 0.5), reading(25.0, 1.0)}
            << QStringList{"followed", "held: missing", "unchanged"} << 28.62;
        QTest::newRow("a lost link holds")
            << 0.5 << Feeds{reading(25.0, 0.0), Fed{25.0, 0.0, 0.6, true}}
            << QStringList{"followed", "held: link lost"} << 28.62;

        // One staleness rule for both: two intervals, and at least a second,
        // since the exchange that brings a reading takes time of its own.
        QTest::newRow("a short interval: 0.9 s old is not stale yet")
            << 0.1 << Feeds{Fed{25.0, 0.0, 0.9}} << QStringList{"followed"} << 28.62;
        // Two intervals would be just 0.2 s, so the one-second minimum applies and 1.1 s is too
        // old. No target was ever followed, hence NaN at the end.
        QTest::newRow("a short interval: over 1 s old is stale")
            << 0.1 << Feeds{Fed{25.0, 0.0, 1.1}} << QStringList{"held: stale"} << NaN;
        // Here two intervals make 4 s. The first reading is 3.9 s old and is accepted; the second
        // is 8.1 − 4.0 = 4.1 s old and is held.
        QTest::newRow("a long interval: stale after two of them")
            << 2.0 << Feeds{Fed{25.0, 0.0, 3.9}, Fed{25.0, 4.0, 8.1}} << QStringList{"followed", "held: stale"}
            << 28.62;
    }
    void runner()
    {
        QFETCH(double, interval);
        QFETCH(Feeds, feeds);
        QFETCH(QStringList, actions);
        QFETCH(double, target);
        CompensationRunner runner(interval);
        // Starts without a target, so the first accepted reading is followed whatever its voltage.
        std::optional<double> inForce;
        QStringList got;
        for (const Fed &fed : feeds) {
            // The table writes a missing temperature as NaN, while the runner takes an empty
            // optional.
            const std::optional<double> celsius = std::isnan(fed.celsius) ? std::nullopt : std::optional(fed.celsius);
            const TemperatureReading reading{celsius, fed.at, fed.linkLost};
            // Must come before feed with the same arguments. Feeding may replace the last accepted
            // reading or start a hold, and judge would then answer from a different state.
            const CompensationStep judged = runner.judge(sipm(), reading, fed.now, inForce);
            const CompensationStep step = runner.feed(sipm(), reading, fed.now, inForce);
            QCOMPARE(judged.outcome, step.outcome); // judging keeps nothing
            // Unchanged and Hold leave the target alone, and an empty one stays empty. Copying a
            // held step's target without a value in force would turn "none" into NaN.
            if (step.outcome == Outcome::Follow)
                inForce = step.target;
            got << compensationAction(step);
        }
        QCOMPARE(got, actions);
        QVERIFY2(std::isnan(target) ? !inForce : inForce && std::abs(*inForce - target) < 1e-9,
                 qPrintable(QString::number(inForce.value_or(NaN), 'g', 12)));
    }

    void restartForgetsTheLastReading()
    {
        CompensationRunner runner(0.5);
        runner.feed(sipm(), {25.0, 0.0}, 0.1, std::nullopt);
        QVERIFY(runner.lastAccepted());
        // 15 K in 0.5 s is 30 K/s, so this is held and the runner now waits for a reading near 25
        // °C.
        QCOMPARE(compensationAction(runner.feed(sipm(), {40.0, 0.5}, 0.6, 28.62)), QStringLiteral("held: too fast"));
        runner.restart();
        QVERIFY(!runner.lastAccepted());
        // The same 40 °C is accepted after the restart because there is no earlier reading to
        // compare it with. It asks for 25.617 + 0.81 + 3 = 29.427 V, so the target moves.
        QCOMPARE(compensationAction(runner.feed(sipm(), {40.0, 1.0}, 1.1, 28.62)), QStringLiteral("followed"));
    }

    // After a jump the runner says it is held by one, until a reading comes
    // back or compensation is switched on anew.
    void jumpHold()
    {
        CompensationRunner runner(0.5);
        runner.feed(sipm(), {25.0, 0.0}, 0.1, std::nullopt);
        QVERIFY(!runner.jumpHeld());
        runner.feed(sipm(), {55.0, 0.5}, 0.6, 28.62);
        QVERIFY(runner.jumpHeld());
        // Programs may look at one reading more than once. Its time equals that of the held one,
        // and seeing no change between the two must not end the hold.
        runner.feed(sipm(), {55.0, 0.5}, 0.7, 28.62); // the same reading again
        QVERIFY(runner.jumpHeld());
        // The reading kept for comparison is still the one from before the jump, which is what
        // lets 25.2 °C count as back.
        QCOMPARE(runner.lastAccepted()->celsius, 25.0);
        runner.feed(sipm(), {25.2, 1.0}, 1.1, 28.62);
        QVERIFY(!runner.jumpHeld());
        // Starts a second hold, to show that restart ends it without any reading coming back.
        runner.feed(sipm(), {55.0, 1.5}, 1.6, 28.62);
        runner.restart();
        QVERIFY(!runner.jumpHeld());
    }

    // A reading on its own, as an overvoltage sweep takes one at each point.
    void oneReading()
    {
        // With no previous sample and no target in force, neither the rate check nor the dead-band
        // applies, so a good reading is followed.
        const CompensationStep step = compensationAt(sipm(), 24.87);
        QCOMPARE(step.outcome, Outcome::Follow);
        QVERIFY(std::abs(step.target - 28.61) < 1e-9);
        QCOMPARE(compensationAt(sipm(), std::nullopt).why, Why::Missing);
    }

    void sentence_data()
    {
        QTest::addColumn<CompensationInput>("input");
        QTest::addColumn<double>("maxBias");
        QTest::addColumn<QString>("says");
        CompensationInput fresh;
        fresh.temperature = 24.87;
        // Read and looked at in the same instant, so the reading has no age and the rows differ
        // just in what they change.
        fresh.readAt = fresh.now = 10.0;
        fresh.setPoint = 28.0;
        // The target in force already equals the 28.00 V maximum, so the outcome is Unchanged, but
        // the sentence still says "following". It also gives the unclamped sum, 28.61 V, to show
        // how much is cut off.
        QTest::newRow("following") << fresh << 28.0 << QStringLiteral("following: Vov 3.00 V at 24.87 °C → bias 28.00 V, "
                                                               "clamped to the maximum bias (Vbd + Vov is 28.61 V)");
        QTest::newRow("following, unclamped") << fresh << 50.0 << QStringLiteral("following: Vov 3.00 V at 24.87 °C → bias 28.61 V");
        CompensationInput stale = fresh;
        // The age in the sentence is now − readAt, 12.5 − 10.0 = 2.5 s. staleAfter keeps its
        // default here.
        stale.now = 12.5;
        QTest::newRow("stale") << stale << 50.0 << QStringLiteral("holding 28.00 V: no temperature reading for 2.5 s");
        CompensationInput jump = fresh;
        // 19.87 K in 1 s, well above 5 K/s. The sentence names both temperatures, so the previous
        // sample has to reach it through the step.
        jump.previous = TemperatureSample{5.0, 9.0};
        QTest::newRow("too fast") << jump << 50.0
                                  << QStringLiteral("holding 28.00 V: the temperature jumped from 5.00 to 24.87 °C, "
                                                    "faster than a TEC moves (5 K/s)");
        CompensationInput none = fresh;
        none.temperature.reset();
        // Without a target in force the sentence leaves out the voltage after "holding".
        none.setPoint.reset();
        QTest::newRow("missing, nothing in force") << none << 50.0 << QStringLiteral("holding: the kit reports no temperature");
    }
    void sentence()
    {
        QFETCH(CompensationInput, input);
        QFETCH(double, maxBias);
        QFETCH(QString, says);
        CompensationParams p = sipm();
        p.maxBias = maxBias;
        // The same parameters go to both calls, because the sentence reads limits and the
        // overvoltage from them as well as from the step.
        QCOMPARE(describeCompensation(p, compensationStep(p, input)), says);
    }

    // The field column names the one parameter that params() overwrites in an otherwise good set.
    // A name without a branch there changes nothing, so a new row for another field needs a new
    // branch too.
    void params_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("all good") << "" << 0.0 << "";
        // NaN is neither below 0 nor above 50, so it needs a check and a message of its own.
        QTest::newRow("breakdown NaN") << "breakdown" << NaN << "The breakdown voltage must be a number, not NaN.";
        QTest::newRow("breakdown above 50 V") << "breakdown" << 51.0
                                             << "The breakdown voltage 51 V is outside 0 to 50 V.";
        // The coefficient is stored in V/K but reported in mV/K: −1 becomes −0.001 in the
        // parameters and has to come back as −1 in the message.
        QTest::newRow("coefficient negative") << "k1" << -1.0
                                             << "The temperature coefficient -1 mV/K is outside 0 to 500 mV/K.";
        QTest::newRow("maximum bias above the kit's") << "max" << 55.0
                                                     << "The maximum bias 55 V is outside 0 to 50 V.";
        QTest::newRow("overvoltage infinite") << "vov" << std::numeric_limits<double>::infinity()
                                             << "The overvoltage inf V is outside -50 to 50 V.";
    }
    void params()
    {
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(QString, problem);
        CompensationParams p = sipm();
        if (field == "breakdown")
            p.breakdownRef = value;
        else if (field == "k1")
            p.k1VPerK = value / 1000.0; // the table's k1 in mV/K
        else if (field == "max")
            p.maxBias = value;
        else if (field == "vov")
            p.overvoltage = value;
        QCOMPARE(compensationParamsProblem(p).value_or(QString()), problem);
    }
};

QTEST_GUILESS_MAIN(TestCompensation)
#include "tst_compensation.moc"
