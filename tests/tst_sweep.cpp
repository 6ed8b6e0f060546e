// The bias sweep's engine: where the set point goes, when a point counts as
// settled, how the user's command runs, and how every ending of a sweep
// leaves the kit, against a small kit model on a fake clock and once against
// the simulated kit.
#include "biassetpoints.h"
#include "sweep/childcommand.h"
#include "sweep/kitsweeplink.h"
#include "link/numbers.h"
#include "ramprule.h"
#include "sweep/settle.h"
#include "sim/simkit.h"
#include "sweep/pointbias.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepdryrun.h"
#include "sweep/sweepplan.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>

using Read = sweep::StatusResult::Outcome;
using Step = RampStepResult::Outcome;

namespace {

// One timed reading for the settle table, with the time in seconds. settle() turns a NaN into an
// empty optional before the detector sees it.
struct Sample {
    double time;
    double measured; // NaN: the kit's text was no number
    bool tempOk;
};

// Faults and behaviour of the kit model and its surroundings; -1: never.
struct Faults {
    // With 2, the first read after a set point still gives the old measured value and the second
    // gives the new one.
    int followAfter = 2;     // status reads after a set point until the measured value follows it
    bool neverFollows = false;
    int stopAtSend = -1;     // the stop flag is set as this set command (from 0) goes out
    // The set command with this index fails before the kit model records it, so it does not appear
    // in the list of sends.
    int lostAtSend = -1;
    int lostAtRead = -1;
    int refuseFromSend = -1;  // set points from this one (from 0) go out but the kit keeps its old one
    bool abortAtRefusal = false; // a second Ctrl-C cuts the refused set point's read-back short
    int badRepliesFrom = -1; // status reads from this one on are unusable
    bool biasOff = false;
    // Status reads are numbered from 0 over the whole sweep, the one before the first set point
    // included.
    int biasOffFromRead = -1;
    int failCommandAt = -1;  // the command exits 3 at this point
    int timeOutCommandAt = -1; // the command runs into --command-timeout at this point
    bool keepGoing = false;
    double hold = 1.0;
    int stopInCommandAt = -1; // the stop flag is set while this point's command runs
    int failRowAt = -1;
};

// Time moves only when the kit model, a faked command or a sleep adds to it. A sweep of minutes
// therefore runs at once and gives the same times on each run.
class FakeClock : public sweep::SweepClock {
public:
    double t = 1000.0;
    BiasRamp::TimePoint now() override
    {
        // Rounded to the nearest clock tick, not cut off. Sums of steps such as 0.02 s are not
        // exact in binary, and cutting could give a time one tick too early.
        return BiasRamp::TimePoint(std::chrono::round<BiasRamp::Clock::duration>(std::chrono::duration<double>(t)));
    }
    void sleepFor(BiasRamp::Clock::duration duration) override
    {
        // A sleep of zero or less leaves the clock as it is, so time cannot run backwards.
        if (duration > BiasRamp::Clock::duration::zero())
            t += std::chrono::duration<double>(duration).count();
    }
};

// A set command with the moment it went out, taken before the command's own 125 ms are added. The
// rate checks work on the differences between these times.
struct Send {
    double time;
    double volts;
};

// Answers in 20 ms, takes 125 ms per set command, and its measured bias takes
// the set point after a few status reads.
class FakeKit : public sweep::SweepLink {
public:
    // The measured bias starts at the set point, so the kit begins at rest. The clock and the stop
    // flag are held by reference and must outlive the kit; in Bench they are declared before it.
    FakeKit(FakeClock &clock, std::atomic_bool &stop, const Faults &faults, double setPoint)
        : m_clock(clock), m_stop(stop), m_faults(faults), setPoint(setPoint), measured(setPoint)
    {
    }

    sweep::StatusResult readStatus() override
    {
        // The index of this read, counted from 0. Reads after the loss of the link count too.
        const int read = reads++;
        m_clock.t += 0.02;
        // The bound on reads ends a sweep that would otherwise poll for ever. It answers as a lost
        // link and counts as a late call, which endings() then reports as a failure.
        if (lost || read > 100000) {
            ++callsAfterLost;
            return {Read::Lost, std::nullopt};
        }
        // The read that loses the link is not counted as a late call; only the calls after it are.
        if (read == m_faults.lostAtRead) {
            lost = true;
            return {Read::Lost, std::nullopt};
        }
        // Returns before the follow counter moves, so the measured bias makes no progress during
        // unusable replies.
        if (m_faults.badRepliesFrom >= 0 && read >= m_faults.badRepliesFrom)
            return {Read::BadReply, std::nullopt};
        // Counts the reads since the last accepted set point. With followAfter 2 the counter
        // reaches 1 at the first read, which is too early, and 2 at the second, where measured
        // takes the set point.
        if (++m_sinceSet >= m_faults.followAfter && !m_faults.neverFollows)
            measured = setPoint;
        const bool biasOff = m_faults.biasOff || (m_faults.biasOffFromRead >= 0 && read >= m_faults.biasOffFromRead);
        QuickStatus status;
        // The values go out as text and come back through readKitStatus, so the driver gets a
        // reading built from a kit status and not one put together by hand.
        status.VBias = QString::fromLatin1(numberText(measured));
        status.VBiasExp = QString::fromLatin1(numberText(setPoint));
        status.BiasSupEn = biasOff ? "No" : "Yes";
        status.TempOKStat = "Yes";
        // The temperature is the third piece of this text, with one decimal. That is why the
        // commands see "-20.0" in their environment.
        status.TECStatus = QStringLiteral("TEC: OK: %1 C: 100 mA: Tset: -20.0 C\n").arg(temperature, 0, 'f', 1);
        return {Read::Read, sweep::readingFrom(*readKitStatus(status))};
    }

    // Sends, pauses and reads the status back once (or, when the kit keeps
    // its old set point, until the 2 s bound passes).
    RampStepResult setBias(double volts) override
    {
        // After a loss or an abort nothing may be sent any more. Such a call changes nothing but
        // the counter that endings() checks.
        if (lost || aborted) {
            ++callsAfterLost;
            return result(Step::LinkFailed);
        }
        // The index of this command is the number already recorded, so the first one is 0.
        const int send = int(sends.size());
        // Lost before it is recorded: sends then ends with the set point before this one, although
        // the driver names this one as the last sent.
        if (send == m_faults.lostAtSend) {
            lost = true;
            return result(Step::LinkFailed);
        }
        // Recorded even if the kit is about to refuse it, since the command did go out. The time
        // is taken before the pause is added.
        sends.push_back({m_clock.t, volts});
        // Only the flag is set; this command still runs to its end, as a stop that arrives during
        // a send would find it.
        if (send == m_faults.stopAtSend)
            m_stop = true;
        m_clock.t += 0.125;
        // From here on setPoint stays as it was, and the status reads go on reporting the old one.
        if (m_faults.refuseFromSend >= 0 && send >= m_faults.refuseFromSend) {
            if (m_faults.abortAtRefusal) {
                aborted = true;
                return result(Step::Aborted); // cut short after its write
            }
            m_clock.t += 2.0;
            // It still reports its old set point.
            KitStatus status;
            status.vbiasSet = setPoint;
            return result(Step::NotTaken, status);
        }
        // Only an accepted command gets here. Setting the counter back makes the measured bias lag
        // again for followAfter reads.
        setPoint = volts;
        m_sinceSet = 0;
        // The confirming read-back takes 20 ms but is not counted in reads, so the read indexes in
        // Faults refer to readStatus calls alone. An accepted command takes 145 ms in all.
        m_clock.t += 0.02;
        return result(Step::Confirmed);
    }

    // Builds an outcome; last is the status the kit gave most recently, and stays empty where the
    // model has none to offer.
    static RampStepResult result(Step outcome, std::optional<KitStatus> last = std::nullopt)
    {
        RampStepResult r;
        r.outcome = outcome;
        r.last = last;
        return r;
    }

    std::vector<Send> sends;
    int reads = 0;
    bool lost = false;
    bool aborted = false;
    // Must stay 0: once a call has reported a lost link or an abort, the driver has no business
    // with the kit.
    int callsAfterLost = 0;

private:
    FakeClock &m_clock;
    std::atomic_bool &m_stop;
    Faults m_faults;
    int m_sinceSet = 0;

public:
    // Open to the tests, which start the kit at another bias or change the temperature while a
    // sweep runs.
    double setPoint;
    double measured;
    double temperature = -20.0; // °C
};

// A row as the driver handed it over, with the fake clock's time of writing, so a test can check
// when it came.
struct Row {
    double time;
    sweep::Reading reading;
    int point;
    double setPoint;
    std::optional<int> commandStatus;
    std::optional<sweep::PointBias> bias;
};

class FakeRows : public sweep::SweepRows {
public:
    FakeRows(FakeClock &clock, int failAt) : m_clock(clock), m_failAt(failAt) {}
    bool writeRow(const sweep::Reading &reading, int point, double setPoint, std::optional<int> status,
                  const std::optional<sweep::PointBias> &bias) override
    {
        // A refused row is not kept, so rows holds only what was written. Points count from 0, so
        // a failAt of -1 matches none.
        if (point == m_failAt)
            return false;
        rows.push_back({m_clock.t, reading, point, setPoint, status, bias});
        return true;
    }
    std::vector<Row> rows;

private:
    FakeClock &m_clock;
    int m_failAt;
};

// One sweep over the kit model: 0 to 1 V by 0.5 V from a set point of 0.2 V,
// at 1 V/s in 0.25 s ticks, a command at every point.
struct Bench {
    // The members are initialised in the order of their declaration, not of this list: clock and
    // stop come first because kit and rows are built on them.
    explicit Bench(const Faults &faults, bool withCommand = true)
        : kit(clock, stop, faults, 0.2), rows(clock, faults.failRowAt)
    {
        options.from = 0.0;
        options.to = 1.0;
        options.step = 0.5;
        if (withCommand)
            options.command = {"measure", "--out", "x y"};
        options.keepGoing = faults.keepGoing;
        options.hold = faults.hold;
        // In seconds. It appears as "5 s" in the time-out messages and as 5000 ms in the timings
        // handed to the command.
        options.commandTimeout = 5.0;
        // Stands in for the child process. faults is captured by copy because the constructor's
        // argument may be a temporary, as in Bench bench({}), and the lambda is called long after
        // that.
        context.runCommand = [this, faults](const std::vector<std::string> &argv, const sweep::Environment &env,
                                             const std::atomic_bool &, const sweep::ChildTimings &timings) {
            this->timings.push_back(timings);
            // The number of commands run so far is the index of the point, because each point that
            // is reached runs its command once and in order.
            const int point = int(commands.size());
            commands.push_back({argv, env});
            // A command takes two seconds of fake time.
            clock.t += 2.0;
            // Sets the flag as a Ctrl-C would and reports the command as interrupted. 143 is 128 +
            // 15, the status of an end by SIGTERM.
            if (point == faults.stopInCommandAt) {
                stop = true;
                return sweep::ChildOutcome{143, true, false, {}};
            }
            // The same status as an interrupted command; only the flags tell the two apart.
            if (point == faults.timeOutCommandAt)
                return sweep::ChildOutcome{143, false, true, {}};
            return sweep::ChildOutcome{point == faults.failCommandAt ? 3 : 0, false, false, {}};
        };
    }
    sweep::SweepResult run() { return sweep::runSweep(options, context); }

    FakeClock clock;
    std::atomic_bool stop{false};
    FakeKit kit;
    FakeRows rows;
    sweep::SweepOptions options;
    std::vector<std::pair<std::vector<std::string>, sweep::Environment>> commands;
    std::vector<sweep::ChildTimings> timings;
    // Declared last because it is built from the members above.
    sweep::SweepContext context{kit, rows, clock, stop};
};

// Every pair of set points that went out, the first measured from the
// original set point, moved no faster than the rate allows.
bool withinRate(const std::vector<Send> &sends, double maxRate)
{
    // Compares neighbouring sends, so a list with fewer than two passes.
    for (std::size_t i = 1; i < sends.size(); ++i) {
        const double dv = std::abs(sends[i].volts - sends[i - 1].volts);
        const double dt = sends[i].time - sends[i - 1].time;
        // At 1 V/s two sends 0.25 s apart may differ by 0.25 V. The small allowance covers
        // rounding in the summed times.
        if (dv > maxRate * dt + 1e-8) {
            qWarning("set point moved %g V in %g s", dv, dt);
            return false;
        }
    }
    return true;
}

// Gives the value of the first entry with this name. The text for a missing name differs from an
// empty value, because a variable may be set and empty.
std::string valueOf(const sweep::Environment &env, const std::string &name)
{
    for (const auto &[key, value] : env)
        if (key == name)
            return value;
    return "<unset>";
}

} // namespace

// Test data columns travel as QVariant, so these types have to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(QList<Sample>)
Q_DECLARE_METATYPE(Faults)

class TestSweep : public QObject {
    Q_OBJECT
private slots:
    void sweepPoints_data();
    void sweepPoints();
    void durations_data();
    void durations();
    void dryRun();
    void optionsRefused_data();
    void optionsRefused();
    void offTheGrid_data();
    void offTheGrid();
    void settle_data();
    void settle();
    void settlesAndWritesRows();
    void pointBias_data();
    void pointBias();
    void overvoltagePoints();
    void overvoltageEnvironment();
    void restoreStopsAtTheCeiling();
    void endings_data();
    void endings();
    void childStatus_data();
    void childStatus();
    void childGetsArgumentsAndEnvironment();
    void childStopped_data();
    void childStopped();
    void childUsingTheTerminal();
    void simulatedKitSweep();
    void simulatedKitFaults_data();
    void simulatedKitFaults();
};

void TestSweep::sweepPoints_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("step");
    QTest::addColumn<QList<double>>("points"); // empty: refused
    QTest::addColumn<QString>("error");

    QTest::newRow("up by 0.1, last exactly 1")
        << 0.0 << 1.0 << 0.1 << QList<double>{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0} << "";
    // STEP is a size; the direction follows FROM and TO.
    QTest::newRow("down, STEP a size") << 30.0 << 26.0 << 0.5
                                       << QList<double>{30.0, 29.5, 29.0, 28.5, 28.0, 27.5, 27.0, 26.5, 26.0} << "";
    QTest::newRow("down, negative STEP") << 30.0 << 29.0 << -0.25 << QList<double>{30.0, 29.75, 29.5, 29.25, 29.0}
                                         << "";
    // 1.0, 0.7, 0.4 and 0.1; the next would be -0.2, beyond TO. The sweep ends at the last full
    // step and adds no shorter one to reach TO.
    QTest::newRow("down, step not dividing") << 1.0 << 0.0 << 0.3 << QList<double>{1.0, 0.7, 0.4, 0.1} << "";
    QTest::newRow("FROM = TO: one point") << 5.0 << 5.0 << 1.0 << QList<double>{5.0} << "";
    // With FROM equal to TO there is no direction the sign could contradict, so a negative STEP is
    // accepted.
    QTest::newRow("FROM = TO, negative STEP") << 5.0 << 5.0 << -1.0 << QList<double>{5.0} << "";
    QTest::newRow("step not dividing stops short of TO") << 0.0 << 1.0 << 0.3 << QList<double>{0.0, 0.3, 0.6, 0.9}
                                                         << "";
    QTest::newRow("step larger than range, up") << 10.0 << 10.5 << 2.0 << QList<double>{10.0} << "";
    QTest::newRow("step larger than range, down") << 10.5 << 10.0 << 2.0 << QList<double>{10.5} << "";
    QTest::newRow("whole range") << 0.0 << 50.0 << 25.0 << QList<double>{0.0, 25.0, 50.0} << "";
    QTest::newRow("step 0") << 0.0 << 1.0 << 0.0 << QList<double>{} << "STEP must be a number other than 0";
    // A positive STEP takes the direction of the range, but a negative one is accepted only when
    // the sweep goes down or has a single point.
    QTest::newRow("negative step upward") << 0.0 << 1.0 << -0.1 << QList<double>{}
                                          << "STEP -0.1 V points down, but the sweep goes up from 0.0 V to 1.0 V";
    QTest::newRow("FROM above 50 V") << 50.5 << 1.0 << -1.0 << QList<double>{} << "FROM must lie within 0.0 V to 50.0 V";
    QTest::newRow("TO below 0 V") << 1.0 << -0.1 << -0.1 << QList<double>{} << "TO must lie within 0.0 V to 50.0 V";
    QTest::newRow("FROM not a number") << qQNaN() << 1.0 << 0.1 << QList<double>{} << "FROM must lie within";
    QTest::newRow("TO infinite") << 1.0 << qInf() << 0.1 << QList<double>{} << "TO must lie within";
    // 50 V in steps of 0.0001 V would be 500000 steps, well above the bound of 100000 points.
    QTest::newRow("too many points") << 0.0 << 50.0 << 1e-4 << QList<double>{} << "more than 100000 points";
}

void TestSweep::sweepPoints()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, step);
    QFETCH(QList<double>, points);
    QFETCH(QString, error);

    // The range check comes first; the points are computed only for a range that it accepts.
    const auto refused = sweep::sweepRangeError(from, to, step);
    if (!error.isEmpty()) {
        QVERIFY(refused);
        QVERIFY2(refused->contains(error), qPrintable(*refused));
        return;
    }
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    const auto got = sweep::sweepPoints(from, to, step);
    QCOMPARE(QList<double>(got.begin(), got.end()), points); // exact: 0.3, not 0.30000000000000004
}

void TestSweep::durations_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("rampSeconds");
    QTest::addColumn<double>("atLeastSeconds"); // 0.25 s ticks, 0.125 s pause, hold 1 s

    // Moving 0.5 V at 1 V/s takes two set commands of 0.25 V. The ramp counts a full tick for
    // each, 4 x 0.25 s in all. The least time counts only the one tick between the two commands,
    // the pause after the second, and three holds.
    QTest::newRow("up") << 0.0 << 1.0 << 0.5 << 1.0 << 1.0 << 2 * (0.25 + 0.125) + 3 * 1.0;
    // Eight moves of 0.5 V with two commands each: 16 ticks are 4 s of ramp, and nine points are
    // held.
    QTest::newRow("down") << 30.0 << 26.0 << 0.5 << 1.0 << 4.0 << 8 * (0.25 + 0.125) + 9 * 1.0;
    // A single point needs no ramp between points, so only its hold is left.
    QTest::newRow("one point") << 5.0 << 5.0 << 1.0 << 1.0 << 0.0 << 1.0;
    // 0.1 V fits into one tick of 0.25 V, so a move is a single command: one tick each in the
    // ramp, and only the pause in the least time.
    QTest::newRow("steps within one tick") << 1.0 << 1.2 << 0.1 << 1.0 << 0.5 << 2 * 0.125 + 3 * 1.0;
    // 0.125 V a tick is 0.12 V on the kit's grid: eight steps and a last one.
    QTest::newRow("a tick's step off the grid") << 0.0 << 1.0 << 1.0 << 0.5 << 9 * 0.25 << 8 * 0.25 + 0.125 + 2 * 1.0;
    // The slowest rate: one grid step a second.
    QTest::newRow("slowest rate") << 0.0 << 0.05 << 0.05 << 0.01 << 5.0 << 4.0 + 0.125 + 2 * 1.0;
}

void TestSweep::durations()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, step);
    QFETCH(double, rate);
    QFETCH(double, rampSeconds);
    QFETCH(double, atLeastSeconds);

    const auto got = sweep::sweepDurations(sweep::sweepPoints(from, to, step), rate, 1.0, 0.125);
    QCOMPARE(got.rampSeconds, rampSeconds);
    QCOMPARE(got.atLeastSeconds, atLeastSeconds);
}

void TestSweep::dryRun()
{
    sweep::SweepOptions options;
    options.from = 30.0;
    options.to = 26.0;
    options.step = 0.5;
    // Chosen to make both derived times visible: nine holds of 40 s are 360 s, and eight moves add
    // 0.375 s each, together 363 s or 6 min 3 s.
    options.hold = 40.0;
    const QString text = sweep::dryRunText(options);
    QVERIFY2(text.startsWith("9 points from 30.0 V down to 26.0 V in steps of 0.5 V:\n      0  30.0 V\n"), qPrintable(text));
    QVERIFY2(text.contains("\n      8  26.0 V\nramps between the points: 4.0 s (no faster than 1.0 V/s"), qPrintable(text));
    QVERIFY2(text.contains("at least 6 min 3 s in all"), qPrintable(text));
    // The settle limit is twice the hold here, 2 x 40 s, because the shorter default of 60 s gives
    // way.
    QVERIFY2(text.endsWith("a point that has not settled within 80.0 s ends the sweep\n"), qPrintable(text));
}

void TestSweep::optionsRefused_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error");

    QTest::newRow("tolerance 0") << "tol" << 0.0 << "--settle-tol must be above 0 V";
    // A hold of exactly 0 is allowed, unlike the tolerance and the two time-outs, which must be
    // above 0.
    QTest::newRow("negative hold") << "hold" << -1.0 << "--hold must be 0 s or more";
    QTest::newRow("settle time-out 0") << "settle" << 0.0 << "--settle-timeout must be above 0 s";
    QTest::newRow("command time-out 0") << "command" << 0.0 << "--command-timeout must be above 0 s";
    QTest::newRow("rate 0") << "rate" << 0.0 << "--max-rate must lie within 0.01 to 10.0 V/s";
    QTest::newRow("rate below the slowest") << "rate" << 0.005 << "--max-rate must lie within 0.01 to 10.0 V/s";
    QTest::newRow("rate above the fastest") << "rate" << 10.5 << "--max-rate must lie within";
    // NaN compares false with everything, so this row holds only if the check asks whether the
    // rate lies inside the range and not whether it lies outside.
    QTest::newRow("rate not a number") << "rate" << qQNaN() << "--max-rate";
    // The one bound of every time an option takes.
    QTest::newRow("confirm time-out beyond the longest")
        << "confirm" << 1.5e9 << "--confirm-timeout must lie within 0 to 1000000000 s";
    QTest::newRow("negative confirm time-out") << "confirm" << -1.0 << "--confirm-timeout must lie within";
}

void TestSweep::optionsRefused()
{
    QFETCH(QString, option);
    QFETCH(double, value);
    QFETCH(QString, error);

    // No faults: the kit would answer normally, so a refusal can only come from the options.
    Bench bench({});
    if (option == "tol")
        bench.options.settleTolerance = value;
    else if (option == "hold")
        bench.options.hold = value;
    else if (option == "settle")
        bench.options.settleTimeout = value;
    else if (option == "command")
        bench.options.commandTimeout = value;
    else if (option == "confirm")
        bench.options.confirmTimeout = value;
    else
        bench.options.maxRate = value;
    const auto result = bench.run();
    QCOMPARE(result.exitCode, int(sweep::ExitBadArguments));
    QVERIFY2(result.message.contains(error), qPrintable(result.message));
    // Neither a read nor a set command: the refusal comes before the kit is touched at all.
    QCOMPARE(bench.kit.reads + int(bench.kit.sends.size()), 0);
}

// The kit keeps its bias set point on a 0.01 V grid: a sweep whose set
// points leave it (or whose overvoltages fall on the same bias again) is
// refused before anything is sent.
void TestSweep::offTheGrid_data()
{
    QTest::addColumn<bool>("overvoltage");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("step below the grid") << false << 26.0 << 26.02 << 0.004
                                         << "STEP 0.004 V is finer than the kit's 0.01 V grid of bias set points: "
                                            "26.004 V would go out off the grid; use a STEP of 0.01 V or more";
    // The step is larger than the grid, but every second point falls between two grid steps:
    // 26.015 V is the first.
    QTest::newRow("step between grid steps") << false << 26.0 << 26.1 << 0.015
                                             << "point 1 (26.015 V) lies off the kit's 0.01 V grid";
    QTest::newRow("FROM off the grid") << false << 26.005 << 26.5 << 0.1 << "point 0 (26.005 V) lies off";
    QTest::newRow("one grid step") << false << 26.0 << 26.02 << 0.01 << "";
    QTest::newRow("down in tenths") << false << 30.0 << 26.0 << 0.1 << "";
    // With a single point the step is never used, so its size does not matter.
    QTest::newRow("one point, any step") << false << 26.0 << 26.0 << 0.004 << "";
    // 24.5 V plus 2.000 to 2.020 V in steps of 1 mV gives 21 points, but on the grid only 26.50,
    // 26.51 and 26.52 V are left.
    QTest::newRow("overvoltages on 3 biases")
        << true << 2.0 << 2.02 << 0.001
        << "STEP 0.001 V is finer than the kit's 0.01 V grid of bias set points: its 21 overvoltages from 2.0 V to "
           "2.02 V fall on 3 biases, so points would repeat; use a STEP of 0.01 V or more";
    // At 25 °C the biases are 26.500 and 26.509 V, which round to 26.50 and 26.51 V. At 25.1 °C
    // the breakdown voltage is 5.4 mV higher, and 26.5054 and 26.5144 V both round to 26.51 V.
    QTest::newRow("overvoltages below the grid, biases apart at T0")
        << true << 2.0 << 2.009 << 0.009
        << "STEP 0.009 V is finer than the kit's 0.01 V grid of bias set points: its 2 overvoltages from 2.0 V to "
           "2.009 V can fall on one bias at another temperature";
    QTest::newRow("overvoltages a grid step apart") << true << 2.0 << 2.05 << 0.01 << "";
    // Accepted although the sums lie off the grid: two biases at least one grid step apart cannot
    // round to the same value, whatever the temperature.
    QTest::newRow("overvoltages off the grid, biases apart") << true << 2.0 << 2.1 << 0.015 << "";
}

void TestSweep::offTheGrid()
{
    QFETCH(bool, overvoltage);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(double, step);
    QFETCH(QString, error);

    Bench bench({});
    bench.options.from = from;
    bench.options.to = to;
    bench.options.step = step;
    // With these parameters FROM and TO are overvoltages, and 24.5 V of breakdown voltage at 25 °C
    // is added to them.
    if (overvoltage) {
        CompensationParams params;
        params.breakdownRef = 24.5;
        params.referenceTemp = 25.0;
        params.k1VPerK = 0.054;
        bench.options.compensation = params;
    }
    // Accepted rows ask only the check and run no sweep. Refused rows go on to run(), which must
    // give the same reason itself.
    const auto problem = sweep::sweepOptionsError(bench.options);
    if (error.isEmpty()) {
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        return;
    }
    const auto result = bench.run();
    QCOMPARE(result.exitCode, int(sweep::ExitBadArguments));
    QVERIFY2(result.message.contains(error), qPrintable(result.message));
    QCOMPARE(bench.kit.reads + int(bench.kit.sends.size()), 0);
}

void TestSweep::settle_data()
{
    QTest::addColumn<double>("hold");
    QTest::addColumn<bool>("requireTempOk");
    QTest::addColumn<QList<Sample>>("samples"); // set point 10 V, tolerance 0.01 V
    QTest::addColumn<int>("settledAt");         // index of the first settled sample; -1: none

    const double nan = qQNaN();
    // The hold runs from the first sample inside and is complete when exactly that much time has
    // passed: 0.9 s is too short, 1.0 s is enough, so index 3 settles.
    QTest::newRow("inside for the hold") << 1.0 << false
                                         << QList<Sample>{{0.0, 10.0, false}, {0.5, 10.0, false}, {0.9, 10.0, false},
                                                          {1.0, 10.0, false}, {1.1, 10.0, false}}
                                         << 3;
    // A difference of 0.01 V, the tolerance itself, is inside, and 0.02 V is not. With a hold of 0
    // the first sample inside settles at once.
    QTest::newRow("one count of the last digit is inside")
        << 0.0 << false << QList<Sample>{{0.0, 10.02, false}, {0.1, 10.01, false}} << 1;
    QTest::newRow("9.99 is inside too") << 0.0 << false << QList<Sample>{{0.0, 9.99, false}} << 0;
    // The 10.02 V at 0.9 s throws away what was held so far. The count starts again at 1.0 s, so
    // 1.9 s is still short and 2.0 s settles.
    QTest::newRow("outside resets the hold")
        << 1.0 << false
        << QList<Sample>{{0.0, 10.0, false}, {0.8, 10.0, false}, {0.9, 10.02, false}, {1.0, 10.0, false},
                         {1.9, 10.0, false}, {2.0, 10.0, false}}
        << 5;
    // A reading without a number counts like one outside, not as a gap to skip: the hold starts
    // again at 1.0 s.
    QTest::newRow("unreadable value resets the hold")
        << 1.0 << false << QList<Sample>{{0.0, 10.0, false}, {0.5, nan, false}, {1.0, 10.0, false}, {2.0, 10.0, false}}
        << 3;
    QTest::newRow("never inside") << 0.5 << false << QList<Sample>{{0.0, 9.5, false}, {5.0, 10.5, false}} << -1;
    // The bias is right from the start, but the hold counts only from 1.5 s, the first sample with
    // TempOK, and is complete at 2.5 s.
    QTest::newRow("TempOK required")
        << 1.0 << true
        << QList<Sample>{{0.0, 10.0, false}, {1.0, 10.0, false}, {1.5, 10.0, true}, {2.4, 10.0, true},
                         {2.5, 10.0, true}}
        << 4;
    QTest::newRow("TempOK dropping resets the hold")
        << 1.0 << true << QList<Sample>{{0.0, 10.0, true}, {0.6, 10.0, false}, {1.0, 10.0, true}, {2.0, 10.0, true}}
        << 3;
    QTest::newRow("TempOK not required") << 1.0 << false << QList<Sample>{{0.0, 10.0, false}, {1.0, 10.0, false}}
                                         << 1;
}

void TestSweep::settle()
{
    QFETCH(double, hold);
    QFETCH(bool, requireTempOk);
    QFETCH(QList<Sample>, samples);
    QFETCH(int, settledAt);

    // The detector keeps the running hold between calls to add(), so the samples must go in by
    // rising time and each row needs a detector of its own.
    sweep::SettleDetector detector(0.01, hold, requireTempOk);
    int got = -1;
    // Stops at the first settled sample; got stays -1 when there is none.
    for (int i = 0; i < samples.size() && got < 0; ++i) {
        const auto &s = samples[i];
        const auto measured = std::isnan(s.measured) ? std::nullopt : std::optional<double>(s.measured);
        if (detector.add(s.time, measured, 10.0, s.tempOk))
            got = i;
    }
    QCOMPARE(got, settledAt);
}

using Clamp = CompensationStep::Clamp;

// The bias is the breakdown voltage at the temperature read plus the overvoltage, rounded to the
// 0.01 V grid and kept between 0 V and the maximum. The breakdown voltage itself is not rounded.
void TestSweep::pointBias_data()
{
    QTest::addColumn<double>("overvoltage");
    QTest::addColumn<double>("celsius"); // NaN: the kit reports none
    QTest::addColumn<double>("quadratic");
    QTest::addColumn<double>("maxBias");
    QTest::addColumn<double>("bias");    // NaN: none
    QTest::addColumn<double>("breakdown");
    QTest::addColumn<int>("clamp");
    QTest::addColumn<QString>("error");
    const double none = std::nan("");
    // Vbd 24.5 V at 25 °C, 54 mV/K.
    QTest::newRow("at T0") << 3.0 << 25.0 << 0.0 << 50.0 << 27.5 << 24.5 << int(Clamp::None) << "";
    // 2 K x 54 mV/K is 0.108 V, so breakdown is at 24.608 V. With 3 V on top that is 27.608 V,
    // which goes out as 27.61 V.
    QTest::newRow("2 K warmer, on the grid") << 3.0 << 27.0 << 0.0 << 50.0 << 27.61 << 24.608 << int(Clamp::None) << "";
    // -45 K x 54 mV/K is -2.43 V: breakdown falls to 22.07 V and the bias to 25.07 V.
    QTest::newRow("45 K colder") << 3.0 << -20.0 << 0.0 << 50.0 << 25.07 << 22.07 << int(Clamp::None) << "";
    // 10 K warmer adds 0.54 V from the linear term and 1 mV/K² x 100 K² = 0.1 V from the quadratic
    // one.
    QTest::newRow("quadratic") << 3.0 << 35.0 << 1.0 << 50.0 << 28.14 << 25.14 << int(Clamp::None) << "";
    // A negative overvoltage is a valid request; the bias then lies below breakdown and nothing is
    // clamped.
    QTest::newRow("below breakdown") << -2.0 << 25.0 << 0.0 << 50.0 << 22.5 << 24.5 << int(Clamp::None) << "";
    // 29.5 V is above the maximum. The maximum is taken down to the grid, to 28.55 V, because
    // rounding it to 28.56 V would exceed it.
    QTest::newRow("clamped to the maximum bias") << 5.0 << 25.0 << 0.0 << 28.555 << 28.55 << 24.5
                                                 << int(Clamp::MaxBias) << "";
    // 24.5 V - 30 V would be -5.5 V, so the bias stops at 0 V.
    QTest::newRow("clamped to 0 V") << -30.0 << 25.0 << 0.0 << 50.0 << 0.0 << 24.5 << int(Clamp::Zero) << "";
    QTest::newRow("no temperature") << 3.0 << none << 0.0 << 50.0 << none << none << 0 << "reports no temperature";
    // Such a reading is refused and not used, so no bias is computed from it.
    QTest::newRow("sensor fault") << 3.0 << 85.0 << 0.0 << 50.0 << none << none << 0 << "a sensor fault";
}

void TestSweep::pointBias()
{
    QFETCH(double, overvoltage);
    QFETCH(double, celsius);
    QFETCH(double, quadratic);
    QFETCH(double, maxBias);
    QFETCH(double, bias);
    QFETCH(double, breakdown);
    QFETCH(int, clamp);
    QFETCH(QString, error);
    CompensationParams params;
    params.breakdownRef = 24.5;
    params.referenceTemp = 25.0;
    params.k1VPerK = 0.054;
    params.k2VPerK2 = quadratic / 1000.0; // given in mV/K²
    params.maxBias = maxBias;
    const auto result =
        sweep::pointBias(params, overvoltage, std::isnan(celsius) ? std::nullopt : std::optional<double>(celsius));
    // The result holds either a point or the text that says why there is none. A text where the
    // row expects a point fails the test with that text as the message.
    if (const auto *why = std::get_if<QString>(&result)) {
        QVERIFY2(!error.isEmpty(), qPrintable(*why));
        QVERIFY2(why->contains(error), qPrintable(*why));
        return;
    }
    QVERIFY(error.isEmpty());
    const auto &point = std::get<sweep::PointBias>(result);
    QCOMPARE(point.bias, bias); // exactly the grid's number, as it goes out
    QVERIFY(std::abs(point.breakdown - breakdown) < 1e-9);
    QCOMPARE(point.temperature, celsius);
    QCOMPARE(point.overvoltage, overvoltage);
    QCOMPARE(int(point.clamp), clamp);
    // The clamp text is there exactly when the bias was clamped, which lets a caller use it as the
    // test for a note.
    QCOMPARE(sweep::clampText(point).isEmpty(), clamp == int(Clamp::None));
}

// Overvoltage points: each point's bias comes from the temperature read as
// it starts and stays while the temperature moves during the point (here:
// 1 K up while each command runs); the ramp still carries every set point.
void TestSweep::overvoltagePoints()
{
    Bench bench({});
    CompensationParams params;
    params.breakdownRef = 0.5;
    params.referenceTemp = -20.0;
    params.k1VPerK = 0.1;
    // Low enough that only the last point reaches it: the sums are 0.5, 0.7 and 0.9 V.
    params.maxBias = 0.8;
    bench.options.compensation = params;
    bench.options.from = 0.0;
    bench.options.to = 0.2;
    bench.options.step = 0.1;
    // Taken before the assignment below replaces it, so that the new function can call the bench's
    // own command.
    const auto command = bench.context.runCommand;
    bench.context.runCommand = [&bench, command](const std::vector<std::string> &argv, const sweep::Environment &env,
                                                 const std::atomic_bool &stop, const sweep::ChildTimings &timings) {
        // The point's bias is already chosen and sent when its command runs, so the warmer reading
        // must count only from the next point on.
        bench.kit.temperature += 1.0;
        return command(argv, env, stop, timings);
    };
    QStringList notes;
    bench.context.note = [&notes](const QString &note) { notes << note; };
    const auto result = bench.run();
    QCOMPARE(result.exitCode, int(sweep::ExitDone));
    QVERIFY(result.restored);

    // Point i starts at -20 + i °C: Vbd 0.5 + 0.1 i, bias Vbd + 0.1 i; the
    // last (0.5 + 0.2 + 0.2 = 0.9 V) is clamped to 0.8 V.
    const std::vector<double> biases{0.5, 0.7, 0.8};
    const auto &rows = bench.rows.rows;
    QCOMPARE(int(rows.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const Row &row = rows[std::size_t(i)];
        QVERIFY(row.bias);
        QCOMPARE(row.bias->overvoltage, 0.1 * i);
        // The temperature the bias was computed from, one degree higher per point, not the one
        // that holds after the command.
        QCOMPARE(row.bias->temperature, -20.0 + i);
        QVERIFY(std::abs(row.bias->breakdown - (0.5 + 0.1 * i)) < 1e-9);
        QCOMPARE(row.setPoint, biases[std::size_t(i)]);
        QCOMPARE(row.bias->bias, row.setPoint);
        // The kit's own reported set point in the same row agrees with the computed one, so the
        // bias was not adjusted while the point was held.
        QCOMPARE(row.reading.vbiasSet, std::optional<double>(row.setPoint));
        QCOMPARE(valueOf(bench.commands[std::size_t(i)].second, "EVALKIT_VBIAS"),
                 std::string(numberText(biases[std::size_t(i)])));
    }
    QCOMPARE(int(rows[2].bias->clamp), int(Clamp::MaxBias));
    // Only the clamped point gives a note; the two others pass in silence.
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].startsWith("point 2 (Vov 0.2 V): ") && notes[0].contains("clamped to the maximum bias 0.8 V"),
             qPrintable(notes[0]));
    QVERIFY(withinRate(bench.kit.sends, 1.0));
    QCOMPARE(bench.kit.sends.back().volts, 0.2); // restored
}

// An overvoltage sweep's command also learns the point's overvoltage and
// the breakdown voltage its bias came from.
void TestSweep::overvoltageEnvironment()
{
    Bench bench({});
    CompensationParams params;
    params.breakdownRef = 0.5;
    params.referenceTemp = -20.0;
    params.k1VPerK = 0.1;
    bench.options.compensation = params;
    bench.options.from = 0.0;
    bench.options.to = 0.2;
    bench.options.step = 0.1;
    // One degree above the reference gives 0.5 V + 0.1 V = 0.6 V. It stays so for all three
    // points, because this bench's command does not change the temperature.
    bench.kit.temperature = -19.0; // Vbd 0.6 V
    QCOMPARE(bench.run().exitCode, int(sweep::ExitDone));
    QCOMPARE(int(bench.commands.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const auto &env = bench.commands[std::size_t(i)].second;
        QCOMPARE(valueOf(env, "EVALKIT_OVERVOLTAGE"), std::string(numberText(0.1 * i)));
        QCOMPARE(valueOf(env, "EVALKIT_VBD"), std::string("0.6"));
    }
    // A sweep of biases has no such point.
    Bench plain({});
    // The names must be missing altogether here, not set to an empty value; valueOf() tells the
    // two apart.
    QCOMPARE(plain.run().exitCode, int(sweep::ExitDone));
    QCOMPARE(valueOf(plain.commands.front().second, "EVALKIT_OVERVOLTAGE"), std::string("<unset>"));
    QCOMPARE(valueOf(plain.commands.front().second, "EVALKIT_VBD"), std::string("<unset>"));
}

// --max-bias is a ceiling the set point never rises above, the restore at
// the end included: from a start above it the sweep goes down, and the way
// back stops at the ceiling and says so.
void TestSweep::restoreStopsAtTheCeiling()
{
    Bench bench({});
    // Both values are set, so that the kit starts at rest at 1.0 V, above the ceiling of 0.8 V.
    bench.kit.setPoint = bench.kit.measured = 1.0;
    CompensationParams params;
    params.breakdownRef = 0.5;
    params.referenceTemp = -20.0;
    params.k1VPerK = 0.1;
    params.maxBias = 0.8;
    bench.options.compensation = params;
    bench.options.from = 0.0;
    bench.options.to = 0.2;
    bench.options.step = 0.1;
    const auto result = bench.run();
    // The sweep itself succeeded, so the exit code says done. That the original set point was not
    // reached again is told by restored and by the message.
    QCOMPARE(result.exitCode, int(sweep::ExitDone));
    QVERIFY(!result.restored);
    QCOMPARE(*result.originalSetPoint, 1.0);
    QVERIFY2(result.message.contains("--max-bias 0.8 V is the ceiling, so the bias set point goes back to 0.8 V, "
                                     "not to 1.0 V as before the sweep; the kit reports 0.8 V"),
             qPrintable(result.message));
    QCOMPARE(int(bench.rows.rows.size()), 3);
    QCOMPARE(bench.kit.sends.back().volts, 0.8);
    QCOMPARE(bench.kit.setPoint, 0.8);
    // Down from 1.0 V to the first point, then never above the ceiling.
    QCOMPARE(bench.kit.sends.front().volts, 0.75);
    // Checks the commands that went out, the way back included, and not only the final state: a
    // short excursion above the ceiling would show here.
    for (const Send &send : bench.kit.sends)
        QVERIFY2(send.volts <= 0.8, qPrintable(QString::number(send.volts)));
    QVERIFY(withinRate(bench.kit.sends, 1.0));
}

void TestSweep::settlesAndWritesRows()
{
    Bench bench({});
    std::vector<sweep::SweepProgress> settling;
    // Keeps only the reports made while a point settles, in the order they came; the checks on
    // settledFor below need that order.
    bench.context.progress = [&settling](const sweep::SweepProgress &progress) {
        if (progress.phase == sweep::SweepProgress::Phase::Settling)
            settling.push_back(progress);
    };
    const auto result = bench.run();
    QCOMPARE(result.exitCode, int(sweep::ExitDone));
    QVERIFY(result.restored);
    QCOMPARE(result.originalSetPoint, std::optional<double>(0.2));

    const auto &rows = bench.rows.rows;
    QCOMPARE(int(rows.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const Row &row = rows[std::size_t(i)];
        QCOMPARE(row.point, i);
        QCOMPARE(row.setPoint, 0.5 * i);
        QCOMPARE(row.reading.vbias, std::optional<double>(0.5 * i));
        QCOMPARE(row.commandStatus, std::optional<int>(0));
        // The command runs after the hold, and the row is written after it.
        const auto &[argv, env] = bench.commands[std::size_t(i)];
        QCOMPARE(argv, (std::vector<std::string>{"measure", "--out", "x y"}));
        QCOMPARE(valueOf(env, "EVALKIT_VBIAS"), std::string(numberText(0.5 * i)));
        QCOMPARE(valueOf(env, "EVALKIT_POINT"), std::to_string(i));
        QCOMPARE(valueOf(env, "EVALKIT_TEMP"), std::string("-20.0"));
    }

    std::vector<double> volts;
    for (const auto &send : bench.kit.sends)
        volts.push_back(send.volts);
    // One step from 0.2 V down to the first point, then 0.25 V a tick upwards. On the way back the
    // last step is only 0.05 V, since it ends at the original set point and does not pass it.
    QCOMPARE(volts, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0.2}));
    QVERIFY(withinRate(bench.kit.sends, 1.0));
    QCOMPARE(bench.timings.size(), std::size_t(3));
    // The 5 s of the options arrive at the command in milliseconds.
    QCOMPARE(bench.timings[0].timeout, std::optional<std::chrono::milliseconds>(5000));

    // The progress shows the driver's own settle state: 0 while the measured
    // bias is still away, the full hold once the point has settled.
    QVERIFY(!settling.empty());
    for (const auto &progress : settling) {
        // Works out from the report itself whether the reading is within tolerance, independently
        // of the detector whose state is checked.
        const bool inside = std::abs(*progress.last->vbias - progress.setPoint) <= 0.01;
        if (!inside)
            QCOMPARE(progress.settledFor, 0.0);
    }
    for (int point = 0; point < 3; ++point) {
        // Searched from the back to find the last report of the point, the one at which its hold
        // is complete.
        const auto last = std::find_if(settling.rbegin(), settling.rend(),
                                       [point](const auto &progress) { return progress.point == point; });
        QVERIFY(last != settling.rend());
        QVERIFY2(last->settledFor >= 1.0, qPrintable(QString::number(last->settledFor)));
    }

    // Without a command a row follows its point's hold at once, not sooner.
    Bench quiet({}, false);
    QCOMPARE(quiet.run().exitCode, int(sweep::ExitDone));
    QVERIFY(quiet.commands.empty());
    const auto &quietRows = quiet.rows.rows;
    QCOMPARE(int(quietRows.size()), 3);
    // No command means no status at all, which differs from a command that returned 0.
    QCOMPARE(quietRows[0].commandStatus, std::optional<int>());
    // Sends 2 and 4 are the commands that reach points 1 and 2, at 0.5 V and 1.0 V. The row may
    // follow the command only after at least the hold of 1 s.
    QVERIFY(quietRows[1].time - quiet.kit.sends[2].time >= 1.0);
    QVERIFY(quietRows[2].time - quiet.kit.sends[4].time >= 1.0);
}

// Set commands are numbered as they go out without a fault: 0 to 4 are 0.0, 0.25, 0.5, 0.75 and
// 1.0 V, and 5 to 8 lead back over 0.75, 0.5 and 0.25 to 0.2 V. The fault indexes below pick
// moments from this list.
void TestSweep::endings_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<double>("lastSetPoint"); // the last set point that went out (the original when none)
    QTest::addColumn<QString>("message");

    // Starts from a kit without faults and changes only what the row is about.
    auto with = [](std::function<void(Faults &)> change) {
        Faults faults;
        change(faults);
        return faults;
    };
    QTest::newRow("done") << Faults{} << 0 << 3 << true << 0.2 << "3 of 3 points written; bias set point restored to 0.2 V";
    // Command 3 is the 0.75 V between points 1 and 2, so two rows are written. The stop ends the
    // sweep, but the way back still goes step by step.
    QTest::newRow("stop mid-ramp") << with([](Faults &f) { f.stopAtSend = 3; }) << 130 << 2 << true << 0.2
                                   << "interrupted while the bias set point was at 0.75 V; bias set point restored";
    // The row of the interrupted point is written all the same, so points 0 and 1 give two rows.
    QTest::newRow("stop while the command runs") << with([](Faults &f) { f.stopInCommandAt = 1; }) << 130 << 2 << true
                                                 << 0.2 << "interrupted while the command ran at point 1 (0.5 V)";
    // The failing point still gets its row, with the command's status in it; the sweep ends only
    // after that.
    QTest::newRow("command fails") << with([](Faults &f) { f.failCommandAt = 1; }) << 1 << 2 << true << 0.2
                                   << "the command failed with exit status 3 at point 1 (0.5 V)";
    // The measured bias stays at the 0.2 V of the start, which the message quotes, while the set
    // point is 0.0 V.
    QTest::newRow("settle time-out") << with([](Faults &f) { f.neverFollows = true; }) << 3 << 0 << true << 0.2
                                     << "point 0 (0.0 V) did not settle within 60 s (last measured VBias \"0.2\")";
    // The first four reads are good, so the sweep gets past its start and fails while point 0
    // settles.
    QTest::newRow("unusable status replies") << with([](Faults &f) { f.badRepliesFrom = 4; }) << 1 << 0 << true << 0.2
                                             << "status replies could not be used at point 0";
    // Found before the first set command. Nothing went out, so the set point counts as restored
    // and the last one is the original.
    QTest::newRow("bias supply off") << with([](Faults &f) { f.biasOff = true; }) << 1 << 0 << true << 0.2
                                     << "the bias supply is off, so no point could settle: switch it on first; "
                                        "nothing was changed";
    QTest::newRow("bias supply goes off") << with([](Faults &f) { f.biasOffFromRead = 6; }) << 1 << 0 << true << 0.2
                                          << "the bias supply went off at point 0";
    QTest::newRow("row not written") << with([](Faults &f) { f.failRowAt = 1; }) << 1 << 1 << true << 0.2
                                     << "the row of point 1 (0.5 V) could not be written";
    // Command 2 is the 0.5 V of point 1. The driver names it as the last sent, since it may have
    // reached the kit; the model's list ends with the 0.25 V before it.
    QTest::newRow("link lost on a set point") << with([](Faults &f) { f.lostAtSend = 2; }) << 4 << 1 << false << 0.25
                                              << "could not be restored: the last one sent was 0.5 V (0.2 V before";
    QTest::newRow("link lost while settling") << with([](Faults &f) { f.lostAtRead = 3; }) << 4 << 0 << false << 0.0
                                              << "link to the kit lost while point 0 (0.0 V) was settling";
    // The very first read fails, so there is no set point to bring back and restored stays true.
    QTest::newRow("link lost before the start") << with([](Faults &f) { f.lostAtRead = 0; }) << 4 << 0 << true << 0.2
                                                << "lost before the sweep began; nothing was changed";
    // The three rows are already written. Command 6 is the 0.5 V on the way down; the model's list
    // ends with command 5, 0.75 V.
    QTest::newRow("link lost while restoring") << with([](Faults &f) { f.lostAtSend = 6; }) << 4 << 3 << false << 0.75
                                               << "lost while restoring the bias set point: the last one sent was 0.5 V";
    // Set points are confirmed by read-back; "restored" only when the kit reports it.
    QTest::newRow("kit keeps its set point mid-sweep")
        << with([](Faults &f) { f.refuseFromSend = 1; }) << 5 << 1 << false << 0.2
        << "the kit did not take the bias set point 0.25 V: it still reports VBias set point 0.00 V; bias set point "
           "sent 0.2 V, not confirmed: it still reports VBias set point 0.00 V";
    // The restore ends at a set point the kit does not take: nothing more
    // goes out after it.
    QTest::newRow("restore not confirmed") << with([](Faults &f) { f.refuseFromSend = 5; }) << 5 << 3 << false << 0.75
                                           << "3 of 3 points written; bias set point not restored to 0.2 V: the kit "
                                              "did not take 0.75 V on the way back: it still reports VBias set point "
                                              "1.00 V";
    QTest::newRow("second stop cuts the restore short")
        << with([](Faults &f) {
               // The first stop comes at 0.75 V and the way back begins with 0.5 V as command 4.
               // Command 5, 0.25 V, goes out but its read-back is cut short, and no further
               // command may follow.
               f.stopAtSend = 3;
               f.refuseFromSend = 5;
               f.abortAtRefusal = true;
           })
        << 130 << 2 << false << 0.25
        << "interrupted while the bias set point was at 0.75 V; interrupted twice, so the bias set point was not "
           "restored: the last one sent was 0.25 V (0.2 V before the sweep)";
    // Like a failing command, a timed-out one still leaves its row; its status 143 is in the
    // message.
    QTest::newRow("command time-out") << with([](Faults &f) { f.timeOutCommandAt = 1; }) << 1 << 2 << true << 0.2
                                      << "the command ran longer than 5 s at point 1 (0.5 V) and was ended (exit "
                                         "status 143), so the sweep stopped; bias set point restored to 0.2 V";
    QTest::newRow("keep going past a failing command")
        << with([](Faults &f) {
               // Going on does not hide the failure: all three points are written, but the exit
               // code is still 1 and the message names the first failing point.
               f.failCommandAt = 1;
               f.keepGoing = true;
           })
        << 1 << 3 << true << 0.2
        << "3 of 3 points written; the command failed at 1 of them (first: the command failed with exit status 3 at "
           "point 1 (0.5 V)); bias set point restored to 0.2 V";
    QTest::newRow("keep going past a command time-out")
        << with([](Faults &f) {
               f.timeOutCommandAt = 0;
               f.keepGoing = true;
           })
        << 1 << 3 << true << 0.2 << "the command failed at 1 of them (first: the command ran longer than 5 s at point 0";
    // The settle time-out is never shorter than twice the hold.
    QTest::newRow("hold of a minute settles") << with([](Faults &f) { f.hold = 61; }) << 0 << 3 << true << 0.2
                                              << "3 of 3 points written";
    QTest::newRow("hold of a minute times out after twice the hold")
        << with([](Faults &f) {
               f.hold = 61;
               f.neverFollows = true;
           })
        << 3 << 0 << true << 0.2 << "point 0 (0.0 V) did not settle within 122 s";
}

void TestSweep::endings()
{
    QFETCH(Faults, faults);
    QFETCH(int, exitCode);
    QFETCH(int, rows);
    QFETCH(bool, restored);
    QFETCH(double, lastSetPoint);
    QFETCH(QString, message);

    Bench bench(faults);
    const auto result = bench.run();
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.message.contains(message), qPrintable(result.message));
    QCOMPARE(int(bench.rows.rows.size()), rows);
    // The count the driver reports must agree with the rows that were really kept.
    QCOMPARE(result.rowsWritten, rows);
    QCOMPARE(result.restored, restored);
    // Without a send the kit is still at its original 0.2 V. snapVolts puts the value on the grid,
    // so that rounding left over from the ramp does not matter.
    QCOMPARE(sweep::snapVolts(bench.kit.sends.empty() ? 0.2 : bench.kit.sends.back().volts), lastSetPoint);
    QCOMPARE(bench.kit.callsAfterLost, 0);
    // Ramps and the restore keep to the rate, with or without the stop flag.
    QVERIFY(withinRate(bench.kit.sends, bench.options.maxRate));
    std::vector<double> volts;
    for (const auto &send : bench.kit.sends)
        volts.push_back(send.volts);
    // Checks the same ramp by the values alone, with the original set point as its start, so the
    // first step from 0.2 V is covered as well.
    const auto broken = rampRuleBroken(0.2, volts, bench.options.maxRate);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
}

void TestSweep::childStatus_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // A name without a slash is looked up in PATH.
    QTest::newRow("success") << QStringList{"true"} << 0 << "";
    QTest::newRow("exit 3") << QStringList{"/bin/sh", "-c", "exit 3"} << 3 << "";
    // The shell signals itself. An end by a signal is reported as 128 plus its number, here 143,
    // as shells do.
    QTest::newRow("killed by SIGTERM") << QStringList{"sh", "-c", "kill -TERM $$"} << 128 + SIGTERM << "";
    // The shell's convention again: 127 for a command that is not found, and 126 for one that is
    // found but cannot be executed.
    QTest::newRow("not found in PATH") << QStringList{"evalkit-no-such-program", "x"} << 127
                                       << "cannot run the command \"evalkit-no-such-program\": No such file or directory";
    QTest::newRow("missing path") << QStringList{"/nonexistent/measure"} << 127 << "No such file or directory";
    QTest::newRow("not executable") << QStringList{"/dev/null"} << 126 << "Permission denied";
}

void TestSweep::childStatus()
{
    QFETCH(QStringList, argv);
    QFETCH(int, status);
    QFETCH(QString, message);

    std::vector<std::string> args;
    for (const auto &arg : argv)
        args.push_back(arg.toStdString());
    // Never set, so an end reported as interrupted would be wrong here.
    const std::atomic_bool stop{false};
    const auto outcome = sweep::runChildCommand(args, {}, stop);
    QCOMPARE(outcome.status, status);
    QVERIFY(!outcome.interrupted);
    QVERIFY2(message.isEmpty() ? outcome.message.isEmpty() : outcome.message.contains(message),
             qPrintable(outcome.message));
}

void TestSweep::childGetsArgumentsAndEnvironment()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("out.txt");
    const QString marker = dir.filePath("ran");
    // Set in our own environment to show that the sweep's value replaces an inherited one, while
    // other variables are passed on unchanged.
    qputenv("EVALKIT_POINT", "stale");
    qputenv("EVALKIT_SWEEP_TEST_KEPT", "kept");

    // The arguments reach the script as they are: a blank stays inside its
    // argument and nothing in them is run.
    const std::vector<std::string> argv = {
        "sh", "-c",
        "for a in \"$@\"; do echo \"[$a]\"; done > \"$OUT\"; "
        "env | grep -E '^(EVALKIT_|OUT=)' | LC_ALL=C sort >> \"$OUT\"",
        "sh", "a b", "$(touch " + marker.toStdString() + ")", "*", "-- x"};
    // No temperature is given. The variable is still set, but empty, as the expected
    // "EVALKIT_TEMP=" shows.
    auto env = sweep::commandEnvironment(28.5, 0, std::nullopt);
    env.emplace_back("OUT", out.toStdString());
    const std::atomic_bool stop{false};
    const auto outcome = sweep::runChildCommand(argv, env, stop);
    // Removed before the first check, because a failing QCOMPARE returns at once and would leave
    // the variables to the tests that follow.
    qunsetenv("EVALKIT_POINT");
    qunsetenv("EVALKIT_SWEEP_TEST_KEPT");
    QCOMPARE(outcome.status, 0);

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // First the arguments in their order, then the variables sorted by byte value. Both paths go
    // in through one arg() call, so a percent sign in the first cannot be taken for a place
    // marker.
    const QString expected = QStringLiteral("[a b]\n[$(touch %1)]\n[*]\n[-- x]\n"
                                            "EVALKIT_POINT=0\nEVALKIT_SWEEP_TEST_KEPT=kept\n"
                                            "EVALKIT_TEMP=\nEVALKIT_VBIAS=28.5\nOUT=%2\n")
                                 .arg(marker, out);
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);
    // The file would exist if a shell had run the touch inside the argument.
    QVERIFY(!QFile::exists(marker));
}

// A process that still runs: it exists and is no zombie.
bool running(pid_t pid)
{
    // Linux only: the state is read from the process's entry in /proc. If the entry cannot be
    // opened, the process counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program's name stands in brackets and may itself hold blanks or brackets, so the search
    // is for the last one. In "77 (sleep) S 1" the state letter follows two characters after it.
    const int close = text.lastIndexOf(')');
    // A zombie has ended and only waits to be collected, so it does not count as running.
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

void TestSweep::childStopped_data()
{
    // The script writes the PIDs of what it started to $PIDS and touches
    // $READY once it is ready to be stopped.
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ignoreTermHere"); // our own SIGTERM ignored and blocked while it runs
    QTest::addColumn<int>("timeoutMs");       // 0: stopped by the flag instead
    QTest::addColumn<int>("status");

    // exec puts sleep in the place of the shell, so the process that is signalled is sleep itself
    // and there is no child of it to care for.
    QTest::newRow("ends on SIGTERM") << "touch \"$READY\"; exec sleep 60" << false << 0 << 128 + SIGTERM;
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too and can only be
    // ended by SIGKILL after the grace time: 128 + 9.
    QTest::newRow("ignores SIGTERM, gets SIGKILL") << "trap '' TERM; touch \"$READY\"; exec sleep 60" << false << 0
                                                   << 128 + SIGKILL;
    // Ignored signals and the signal mask both pass to a child. Unless they are reset before the
    // command starts, its sleep would not see the SIGTERM and would end by SIGKILL instead.
    QTest::newRow("our ignored SIGTERM is not inherited") << "touch \"$READY\"; exec sleep 60" << true << 0
                                                          << 128 + SIGTERM;
    // The user guide's own example (docs/sweeps.md): sh waits for sleep, which must not outlive it.
    QTest::newRow("what it started goes with it")
        << "sleep 77 & echo $! > \"$PIDS\"; touch \"$READY\"; wait" << false << 0 << 128 + SIGTERM;
    // The shell ends on SIGTERM and gives the status, but the sleep it started ignores the signal,
    // so the group needs a SIGKILL even though the command itself is gone.
    QTest::newRow("what it started ignores SIGTERM")
        << "(trap '' TERM; exec sleep 77) & echo $! > \"$PIDS\"; touch \"$READY\"; wait" << false << 0
        << 128 + SIGTERM;
    // The shell exits with 0 from its own trap while its child goes on. The status is the shell's,
    // and the child must be ended all the same.
    QTest::newRow("what it started outlives it by itself")
        << "trap 'exit 0' TERM; (trap '' TERM; exec sleep 77) & echo $! > \"$PIDS\"; touch \"$READY\"; wait"
        << false << 0 << 0;
    QTest::newRow("time-out") << "sleep 77 & echo $! > \"$PIDS\"; touch \"$READY\"; wait" << false << 300
                              << 128 + SIGTERM;
}

void TestSweep::childStopped()
{
    QFETCH(QString, script);
    QFETCH(bool, ignoreTermHere);
    QFETCH(int, timeoutMs);
    QFETCH(int, status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ready = dir.filePath("ready"), pids = dir.filePath("pids");
    struct sigaction previous {};
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // Both the handling and the mask are changed, since either alone would keep SIGTERM from a
    // child that inherited it.
    if (ignoreTermHere) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTERM, &ignore, &previous);
        pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    }
    std::atomic_bool stop{false};
    // The stop comes once the command is ready (as a Ctrl-C would, later).
    std::thread stopper([&] {
        // Bounds the wait. If the script never gets ready, the thread still ends and, in the rows
        // without a time-out, still sets the flag, so neither the command nor the join below
        // hangs.
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(ready) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // In the time-out row the flag stays false, so the time-out must be what ends the command.
        if (timeoutMs == 0)
            stop = true;
    });
    sweep::ChildTimings timings;
    // Short, so that the rows in which something ignores SIGTERM reach the SIGKILL without a long
    // wait.
    timings.termGrace = std::chrono::milliseconds(300);
    if (timeoutMs > 0)
        timings.timeout = std::chrono::milliseconds(timeoutMs);
    const auto outcome = sweep::runChildCommand({"sh", "-c", script.toStdString()},
                                                {{"READY", ready.toStdString()}, {"PIDS", pids.toStdString()}}, stop,
                                                timings);
    // Before the first check: a failing check returns from the function, and destroying a thread
    // that was not joined ends the whole program.
    stopper.join();
    if (ignoreTermHere) {
        // The mask goes back first. A SIGTERM that it held back then still finds the signal
        // ignored and is dropped; the other way round it could end the test program.
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        sigaction(SIGTERM, &previous, nullptr);
    }
    QCOMPARE(outcome.interrupted, timeoutMs == 0);
    QCOMPARE(outcome.timedOut, timeoutMs > 0);
    QCOMPARE(outcome.status, status);
    // Nothing of the command's process group is left, its own children included.
    QFile started(pids);
    // Scripts that start nothing in the background write no PID file, and for them there is
    // nothing to check.
    if (started.open(QIODevice::ReadOnly)) {
        // A missing or garbled PID becomes 0, which the next check refuses before it could be
        // taken for a process that is gone.
        const pid_t child = pid_t(started.readAll().trimmed().toInt());
        QVERIFY(child > 0);
        QVERIFY2(!running(child), qPrintable(QString::number(child)));
    }
}

// Its process group is not the terminal's: reading the terminal stops it
// (SIGTTIN), which would hold the sweep for good.
void TestSweep::childUsingTheTerminal()
{
    const std::atomic_bool stop{false};
    sweep::ChildTimings timings;
    timings.termGrace = std::chrono::milliseconds(300);
    // The shell sends itself the signal that a read from the terminal would cause, so the test
    // needs no terminal. It stops there and does not reach exit 0.
    const auto outcome = sweep::runChildCommand({"sh", "-c", "kill -TTIN $$; exit 0"}, {}, stop, timings);
    QCOMPARE(outcome.status, 128 + SIGTERM);
    // The command was ended because it had stopped, which is neither a user's stop nor a time-out;
    // the message is what tells the reason.
    QVERIFY(!outcome.interrupted && !outcome.timedOut);
    QVERIFY2(outcome.message.contains("stopped because it used the terminal"), qPrintable(outcome.message));
}

namespace {

struct SimRun {
    // Declared before the session and the link, so that it is destroyed after them and the port
    // outlives its user.
    sim::SimKit kit;
    KitSession session;
    FakeClock unused;
    std::atomic_bool stop{false};
    // The sweep runs on the real clock here. The rows still need a fake one, which nobody moves,
    // so their times mean nothing in these tests.
    FakeRows rows{unused, -1};
    sweep::SteadySweepClock clock;
    sweep::KitSweepLink link{session};
    sweep::SweepContext context{link, rows, clock, stop};
    sweep::SweepOptions options;

    SimRun()
    {
        options.from = 28.0;
        options.to = 28.5;
        options.step = 0.25;
        // At 2 V/s a tick of 0.25 s allows 0.5 V, so a step of 0.25 V, and even the whole way back
        // from 28.5 V, is a single command.
        options.maxRate = 2.0;
        options.settleTolerance = 0.02;
        options.hold = 0.2;
        options.settleTimeout = 20.0;
    }
    bool open() { return session.open(QString::fromStdString(kit.slavePath())); }
    QStringList biasCommands() const
    {
        QStringList texts;
        // The kit also receives status queries and other commands; only those that set the bias
        // are kept, in the order they came.
        for (const auto &text : kit.receivedTexts())
            if (isBiasSetPoint(text))
                texts.append(QString::fromStdString(text));
        return texts;
    }
};

} // namespace

void TestSweep::simulatedKitSweep()
{
    SimRun run;
    QVERIFY(run.open());
    // The command passes only when it sees its own point's values.
    run.options.command = {"sh", "-c",
                           "case \"$EVALKIT_POINT:$EVALKIT_VBIAS:$EVALKIT_TEMP\" in "
                           "0:28.0:?*|1:28.25:?*|2:28.5:?*) exit 0;; esac; exit 9"};
    const auto result = sweep::runSweep(run.options, run.context);
    QVERIFY2(result.exitCode == sweep::ExitDone, qPrintable(result.message));

    // Point 0 is the 28.0 V the kit already has, so no command goes out for it. Two commands
    // follow for the other points, and one brings the set point back.
    QCOMPARE(run.biasCommands(), (QStringList{"PVB 28.25", "PVB 28.5", "PVB 28.0"}));
    QCOMPARE(run.kit.state().vbiasSet, 28.0);
    const auto &rows = run.rows.rows;
    QCOMPARE(int(rows.size()), 3);
    for (int i = 0; i < 3; ++i) {
        const Row &row = rows[std::size_t(i)];
        QCOMPARE(row.commandStatus, std::optional<int>(0));
        // The tolerance from the options, with a small allowance for rounding in the difference.
        QVERIFY(std::abs(*row.reading.vbias - row.setPoint) <= 0.02 + 1e-9);
        QCOMPARE(row.reading.vbiasSet, std::optional<double>(row.setPoint));
        // The reading carries the kit's TEC text along as it was received.
        QVERIFY(row.reading.status.raw.TECStatus.startsWith("TEC: "));
    }
}

void TestSweep::simulatedKitFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The link goes away on a set command, so there is no way left to bring the old set point
    // back.
    QTest::newRow("hang-up on the first set point") << "hangup" << 4 << "could not be restored";
    // A line of 11 fields cannot be used as a status, so the sweep ends before its first set
    // command.
    QTest::newRow("status line of 11 fields") << "fields" << 1 << "could not be used; nothing was changed";
}

void TestSweep::simulatedKitFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    SimRun run;
    QVERIFY(run.open());
    // A single point at 29.0 V, away from the kit's 28.0 V, so that a set command is needed and
    // the hang-up can happen.
    run.options.from = 29.0;
    run.options.to = 29.0;
    if (fault == "hangup")
        run.kit.hangUpOnCommand("PVB");
    else
        run.kit.setStatusFieldCount(11);
    const auto result = sweep::runSweep(run.options, run.context);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.message.contains(message), qPrintable(result.message));
    QVERIFY(run.rows.rows.empty());
}

// No widgets are used here, so a core application is enough and the tests need no display.
QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
