// The one way back: how every program says a ramp's ending (sayRampEnding),
// the policy it follows (runWayBack: retries, the --max-bias ceiling), and
// the read-back rule for a step whose reply could not be used.
#include "link/commandconfirmation.h"
#include "link/kitcommand.h"
#include "link/kitsession.h"
#include "moves/rampending.h"
#include "sim/simkit.h"
#include "link/wayback.h"

#include <QtTest>

namespace {

constexpr double START = 28.0;    // V: the bias set point the run found
// Set below START on purpose: a restore held to this ceiling has to stop at 26.0 V, short of the
// 28.0 V where the run began, so the two voltages can be told apart in the sentence.
constexpr double CEILING = 26.0;  // V: --max-bias
constexpr double TEC_START = 22.0; // °C

// Puts the same set point in as a number and as raw text with two decimals (24.5 becomes "24.50"),
// so code that reads either one sees the same kit.
KitStatus reporting(double setPoint)
{
    KitStatus status;
    status.vbiasSet = setPoint;
    status.raw.VBiasExp = QByteArray::number(setPoint, 'f', 2);
    return status;
}

// The ending each program's way back (or asked ramp) meets, as the program
// hands it over.
RampEnding endingOf(const QString &program, const QString &ending)
{
    RampEnding e;
    // Two programs ramp because the user asked for it; the others ramp to put back what a run
    // changed. The purpose decides the wording, and also which End value an interrupt gives
    // further down.
    const bool asked = program == "off" || program == "set";
    e.purpose = asked ? RampEnding::Purpose::Asked : RampEnding::Purpose::Restore;
    e.run = program == "calibrate" ? "the calibration" : "the sweep";
    e.before = START;
    e.port = "/dev/ttyACM0";
    // Shows up in the expected text as "after 0.5 s", so changing it means changing that fragment
    // too.
    e.confirmBound = std::chrono::milliseconds(500);
    // Targets: off goes to 0.0 V, set to 29.2 V, and a restore back to START.
    const double target = program == "off" ? 0.0 : program == "set" ? 29.2 : START;
    e.way.original = target;
    e.way.target = target;
    e.way.runs = 1;
    // 25.0 differs from START, CEILING and each target, so a sentence that quotes the wrong
    // voltage cannot match a fragment by luck. The branches below overwrite it where the ramp got
    // to its target.
    e.lastSent = 25.0;
    e.position = 25.0;
    // The calibration alone carries a TEC record. It starts as moved from 22.0 to 15.0 °C and not
    // restored; the endings that reach their target flip it, and the others leave it, which is why
    // their rows expect the "left where it was last sent" text.
    if (program == "calibrate")
        e.tec = TecLeft{TEC_START, 15.0, false, {}};
    auto &run = e.way.run;
    if (ending == "confirmed" || ending == "timed out") {
        // timed out: the run's own wait ran out (TempOK, a point's settling);
        // the way back itself got there, and the program keeps its exit 3.
        run.end = RampRun::End::Reached;
        e.lastSent = e.position = target;
        if (e.tec) {
            e.tec->restored = true;
            e.tec->left = TEC_START;
        }
    } else if (ending == "ceiling") {
        // The original stays at 28.0 V while the target drops to 26.0 V. The sentence needs both
        // numbers to say where the bias went and where it did not go back to.
        e.way.policy = WayBackPolicy::restore(CEILING);
        e.way.target = CEILING;
        run.end = RampRun::End::Reached;
        e.lastSent = e.position = CEILING;
        if (e.tec) {
            e.tec->restored = true;
            e.tec->left = TEC_START;
        }
    } else if (ending == "not taken") {
        // The kit answered, but with 24.5 V after 25.0 V was sent. The usable status in
        // lastStep.last is what lets the sentence quote what the kit still reports.
        run.end = RampRun::End::NotTaken;
        run.lastStep.outcome = RampStepResult::Outcome::NotTaken;
        run.lastStep.last = reporting(24.5);
        e.way.runs = 1 + WayBackPolicy::NOT_TAKEN_RETRIES;
    } else if (ending == "unreadable") {
        // Same End and outcome as "not taken", but no status is stored, only the step at which
        // reading failed. That difference alone has to switch the wording from "it still reports"
        // to a reply that could not be used.
        run.end = RampRun::End::NotTaken;
        run.lastStep.outcome = RampStepResult::Outcome::NotTaken;
        run.lastStep.failure.failedAt = KitSession::Step::StatusLine;
    } else if (ending == "link lost") {
        // With the port gone the position is unknown, so it is cleared, while lastSent keeps 25.0
        // V: the sentence may say what was sent last, not where the kit is.
        run.end = RampRun::End::LinkFailed;
        e.portFailed = true;
        e.position.reset();
    } else if (ending == "interrupt") {
        // An interrupt ends an asked ramp as Stopped but a restore as Aborted, whose text says
        // "interrupted twice". The position is cleared because the last step sent was not
        // confirmed.
        run.end = asked ? RampRun::End::Stopped : RampRun::End::Aborted;
        e.position.reset();
    } else if (ending == "lost before") { // the way back never began
        e.started = false;
        run.end = RampRun::End::LinkFailed;
    }
    return e;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The wording is checked on hand-built endings, the policy on a scripted kit with a
// fake clock, and the read-back rule through a real session with the simulated kit.
class TestWayBack : public QObject {
    Q_OBJECT

private slots:
    void endingSaid_data();
    void endingSaid();
    void policy_data();
    void policy();
    void unreadableReadBackIsNotTaken();
};

void TestWayBack::endingSaid_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("code");
    // An empty list is a check of its own: the sentence must then be empty too.
    QTest::addColumn<QStringList>("fragments"); // every one in the sentence

    const QString tecLeft = "the TEC set point was left where it was last sent, 15.0 °C (22.0 °C before the calibration)";
    const QString tecBack = "TEC set point restored to 22.0 °C";
    struct Row {
        const char *program, *ending;
        int code;
        QStringList fragments;
    };
    // Codes: 0 for a ramp that got where it should, 4 for a lost link, 5 for a step the kit did
    // not take, 130 for an interrupt. "timed out" expects 0 because the code here judges the way
    // back alone.
    const QList<Row> rows{
        {"off", "confirmed", 0, {}},
        {"off", "not taken", 5, {"the kit did not take PVB 25.0: after 0.5 s it still reports", "the ramp to 0.0 V stopped "
                                 "there (it was 28.0 V)"}},
        {"off", "unreadable", 5, {"sent PVB 25.0, but its read-back could not be used (no usable status line)"}},
        {"off", "link lost", 4, {"the port /dev/ttyACM0 failed", "the last set point sent was 25.0 V (it was 28.0 V)"}},
        {"off", "interrupt", 130, {"interrupted; the bias set point was last sent 25.0 V, not confirmed (it was 28.0 V)"}},
        {"set", "confirmed", 0, {}},
        {"set", "not taken", 5, {"the ramp to 29.2 V stopped there (it was 28.0 V)"}},
        {"set", "link lost", 4, {"failed while ramping the bias set point"}},
        {"set", "interrupt", 130, {"interrupted; the bias set point"}},
        {"sweep", "confirmed", 0, {"bias set point restored to 28.0 V"}},
        {"sweep", "timed out", 0, {"bias set point restored to 28.0 V"}},
        {"sweep", "ceiling", 0, {"--max-bias 26.0 V is the ceiling, so the bias set point goes back to 26.0 V, not to "
                                 "28.0 V as before the sweep; the kit reports 26.0 V"}},
        {"sweep", "not taken", 5, {"bias set point not restored to 28.0 V: the kit did not take 25.0 V on the way back: "
                                   "it still reports VBias set point"}},
        {"sweep", "unreadable", 5, {"its status reply could not be used"}},
        {"sweep", "link lost", 4, {"link to the kit lost while restoring the bias set point: the last one sent was "
                                   "25.0 V (28.0 V before the sweep)"}},
        {"sweep", "lost before", 4, {"could not be restored: the last one sent was 25.0 V (28.0 V before the sweep)"}},
        {"sweep", "interrupt", 130, {"interrupted twice, so the bias set point was not restored: the last one sent was "
                                     "25.0 V (28.0 V before the sweep)"}},
        {"calibrate", "confirmed", 0, {"bias set point restored to 28.0 V", tecBack}},
        {"calibrate", "timed out", 0, {"bias set point restored to 28.0 V", tecBack}},
        {"calibrate", "ceiling", 0, {"so the bias set point goes back to 26.0 V, not to 28.0 V as before the "
                                     "calibration; the kit reports 26.0 V", tecBack}},
        {"calibrate", "not taken", 5, {"bias set point not restored to 28.0 V", tecLeft}},
        {"calibrate", "link lost", 4, {"(28.0 V before the calibration)", tecLeft}},
        {"calibrate", "lost before", 4, {"the last one sent was 25.0 V (28.0 V before the calibration)", tecLeft}},
        {"calibrate", "interrupt", 130, {"interrupted twice", "(28.0 V before the calibration)", tecLeft}},
    };
    for (const Row &row : rows)
        QTest::addRow("%s, %s", row.program, row.ending) << row.program << row.ending << row.code << row.fragments;
}

void TestWayBack::endingSaid()
{
    QFETCH(QString, program);
    QFETCH(QString, ending);
    QFETCH(int, code);
    QFETCH(QStringList, fragments);
    const EndingSaid said = sayRampEnding(endingOf(program, ending));
    // Decodes as UTF-8, which the "°C" in the TEC fragments needs in order to match.
    const QString sentence = QString::fromStdString(said.sentence);
    QCOMPARE(said.code, code);
    for (const QString &fragment : fragments)
        QVERIFY2(sentence.contains(fragment), qPrintable(sentence));
    // An asked ramp that got there says nothing; every other ending says something.
    QCOMPARE(sentence.isEmpty(), fragments.isEmpty());
}

// The policy on a kit that takes a set point unless told not to: each step
// goes out, the kit's set point moves only when it takes one.
void TestWayBack::policy_data()
{
    QTest::addColumn<double>("from");     // V: where the kit holds
    QTest::addColumn<double>("original"); // V: where the run began
    QTest::addColumn<double>("ceiling");  // V, 0: none
    QTest::addColumn<QString>("refusals"); // per step, in order: T takes it, R refuses it; then it takes all
    QTest::addColumn<int>("end");         // RampRun::End
    QTest::addColumn<double>("kitAfter");
    QTest::addColumn<int>("runs");
    // Kept as int to fit the int column; policy() casts the result the same way before comparing.
    const int reached = int(RampRun::End::Reached), notTaken = int(RampRun::End::NotTaken);
    QTest::newRow("back down") << 24.0 << 28.0 << 0.0 << "" << reached << 28.0 << 1;
    QTest::newRow("stops at the ceiling") << 24.0 << 28.0 << 26.0 << "" << reached << 26.0 << 1;
    QTest::newRow("above the ceiling, never up") << 27.0 << 28.0 << 26.0 << "" << reached << 27.0 << 1;
    QTest::newRow("below the ceiling, no matter") << 20.0 << 25.0 << 26.0 << "" << reached << 25.0 << 1;
    QTest::newRow("one refusal after steps, retried") << 24.0 << 28.0 << 0.0 << "TTR" << reached << 28.0 << 2;
    QTest::newRow("refuses the first step: not driven further") << 24.0 << 28.0 << 0.0 << "R" << notTaken << 24.0 << 1;
    // Each run gets one 0.5 V step taken and the next refused, so five runs climb from 24.0 to
    // 26.5 V. The 5 is written out by hand and has to agree with 1 + NOT_TAKEN_RETRIES; the script
    // must also hold enough TR pairs for all the runs.
    QTest::newRow("keeps stopping: retries run out")
        << 24.0 << 28.0 << 0.0 << "TRTRTRTRTRTR" << notTaken << 24.0 + 5 * 0.5 << 1 + WayBackPolicy::NOT_TAKEN_RETRIES;
}

void TestWayBack::policy()
{
    QFETCH(double, from);
    QFETCH(double, original);
    QFETCH(double, ceiling);
    QFETCH(QString, refusals);
    QFETCH(int, end);
    QFETCH(double, kitAfter);
    QFETCH(int, runs);
    double kit = from;
    // Counts steps across retries, not per run, so a retry carries on in the refusal script where
    // the last run stopped: with "TTR" the second run starts past the end and has its steps taken.
    int step = 0;
    BiasRamp::TimePoint now{};
    RampHooks hooks;
    hooks.now = [&] { return now; };
    // Waiting only moves the fake clock forward, so the ramp's pacing passes without real time.
    hooks.waitFor = [&](BiasRamp::Clock::duration wait) { now += wait; };
    hooks.send = [&](double volts) {
        RampStepResult result;
        const bool refused = step < refusals.size() && refusals[step] == 'R';
        ++step;
        if (!refused)
            kit = volts;
        result.outcome = refused ? RampStepResult::Outcome::NotTaken : RampStepResult::Outcome::Confirmed;
        // Reports what the kit holds, not what was sent: after a refusal this is still the old set
        // point.
        result.last = reporting(kit);
        return result;
    };
    BiasRamp ramp(2.0); // 0.5 V a step
    ramp.setPosition(from);
    // The table's 0 means no ceiling and becomes nullopt; passed on as a number it would be a
    // ceiling of 0 V.
    const WayBackPolicy policy = WayBackPolicy::restore(ceiling > 0 ? std::optional(ceiling) : std::nullopt);
    const WayBackRun back = runWayBack(ramp, hooks, original, policy);
    QCOMPARE(int(back.run.end), end);
    QCOMPARE(kit, kitAfter);
    QCOMPARE(back.runs, runs);
    // True only when the ramp ended well but somewhere other than the original: 26.0 or 27.0 V
    // instead of 28.0 V. A run that gave up short of the original does not count.
    QCOMPARE(back.ceilingReached(), end == int(RampRun::End::Reached) && kitAfter != original);
}

// A reply that comes but cannot be used, while the port works: the step was
// not taken (no status to quote), not a lost link.
void TestWayBack::unreadableReadBackIsNotTaken()
{
    // Declared before the session, so it is destroyed after it and the port outlives its user.
    sim::SimKit kit;
    KitSession session;
    QVERIFY(session.open(QString::fromStdString(kit.slavePath())));
    // Set after open() has succeeded, so the garbled line meets the step and not the opening of
    // the session.
    kit.overrideReply(sim::Reply::StatusLine, "garbled\n");
    const RampStepResult result = sendAndConfirm(session, KitCommand::setVBias(5.0), std::chrono::milliseconds(500));
    QCOMPARE(int(result.outcome), int(RampStepResult::Outcome::NotTaken));
    // These checks describe the same state that endingOf() builds by hand for "unreadable":
    // NotTaken, no status, failed at StatusLine. If one changes, the other has to follow.
    QVERIFY(!result.last);
    QVERIFY(result.sent);
    QCOMPARE(int(result.failure.failedAt), int(KitSession::Step::StatusLine));
    QVERIFY(!session.linkFailed());
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TestWayBack)
#include "tst_wayback.moc"
