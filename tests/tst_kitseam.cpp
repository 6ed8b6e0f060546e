// The commands over a Kit that is not a port: refusals, the run's lock, the
// kit's own safe state and another compensator, shown with a small kit of the
// test's own; and --device as the program takes it (its backend missing,
// its exclusion of --port).
#include "evalkitrun.h"
#include "frame/invocation.h"
#include "link/kit.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "run/runcontext.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// A kit that takes every command at once, unless told to refuse, and counts
// what it was asked.
class FakeKit : public Kit {
public:
    FakeKit()
    {
        state.vbias = state.vbiasSet = 0.0;
        state.temperature = state.temperatureSet = 20.0;
        state.biasOn = state.tempOk = true;
    }

    KitStatus state;
    // Empty: none. (Plain strings: GCC's sanitizer build warns of optional
    // QStrings in this class as maybe used uninitialized.)
    QString refuseSends; // every send refused with this reason
    QString refuseLock;  // lockRun refused with this reason
    QString compensator; // otherCompensator()
    std::optional<SafeState> ownSafe;     // ownSafeState()'s answer
    int stopAtStatus = 0;                 // SIGTERM raised on this status read (from 1)
    int sends = 0, statuses = 0, locks = 0, unlocks = 0, safeStates = 0;

    QString linkName() const override { return QStringLiteral("test/evalkit/1"); }
    bool linkFailed() const override { return false; }
    QString refusal() const override { return refuseSends; }
    std::optional<QString> otherCompensator() override
    {
        return compensator.isEmpty() ? std::nullopt : std::optional<QString>(compensator);
    }

    Status quickStatus() override
    {
        if (++statuses == stopAtStatus)
            std::raise(SIGTERM);
        Status status;
        status.status = state.raw;
        status.kit = state;
        return status;
    }

    Sent send(const KitCommand &command) override
    {
        ++sends;
        if (!refuseSends.isEmpty())
            return Sent::Refused;
        switch (command.kind()) {
        case KitCommand::Kind::VBiasSetpoint: state.vbias = state.vbiasSet = command.value(); break;
        case KitCommand::Kind::TemperatureSetpoint: state.temperatureSet = command.value(); break;
        case KitCommand::Kind::BiasSupply: state.biasOn = command.on(); break;
        case KitCommand::Kind::AmpsSupply: state.ampsOn = command.on(); break;
        case KitCommand::Kind::DarkMode: state.darkMode = command.on(); break;
        }
        return Sent::Sent;
    }

    RunLock lockRun() override
    {
        ++locks;
        if (!refuseLock.isEmpty())
            return {false, refuseLock, {}};
        return {true, {}, {}};
    }
    void unlockRun() override { ++unlocks; }

    std::optional<SafeState> ownSafeState(std::chrono::milliseconds) override
    {
        ++safeStates;
        if (ownSafe == SafeState::Reached)
            state.vbiasSet = state.vbias = 0.0, state.biasOn = false;
        return ownSafe;
    }
};

struct Ran {
    int code = -1;
    QString err;
};

// One evalkit command line run in this process on kit, its stderr kept.
Ran runOn(FakeKit &kit, QStringList args)
{
    args.prepend(QStringLiteral("evalkit"));
    std::vector<std::string> words;
    for (const QString &arg : args)
        words.push_back(arg.toStdString());
    std::vector<const char *> argv;
    for (const auto &word : words)
        argv.push_back(word.c_str());
    ParsedArguments parsed = parseArguments(int(argv.size()), argv.data());
    Ran ran;
    if (!parsed.command) {
        ran.code = parsed.exitCode;
        ran.err = QString::fromStdString(parsed.err);
        return ran;
    }
    QTemporaryFile captured;
    if (!captured.open())
        return ran;
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(captured.handle(), STDERR_FILENO);
    if (parsed.command->prepare().empty()) {
        const KitInfo info{kit.linkName(), QStringLiteral("NITEST1"), QStringLiteral("P1"), QStringLiteral("T1"), true};
        RunContext context{&kit, nullptr, info, false, &stopRequested()};
        kit.setStopFlag(&stopRequested());
        ran.code = parsed.command->run(context);
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    captured.seek(0);
    ran.err = QString::fromUtf8(captured.readAll());
    return ran;
}

// "{dir}" in an argument becomes the test's own folder.
QStringList inDir(QStringList args, const QTemporaryDir &dir)
{
    for (QString &arg : args)
        arg.replace(QStringLiteral("{dir}"), dir.path());
    return args;
}

const QStringList SWEEP{"sweep", "vbias", "0", "0.5", "0.25", "--hold", "0", "--max-rate", "10", "--csv", "{dir}/s.csv"};
const QStringList TRACK{"track", "--overvoltage", "3", "--vbd", "24.5", "--at", "25", "--coefficient", "54",
                        "--duration", "1", "{dir}/t.csv"};

} // namespace

class TestKitSeam : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installInterruptHandlers(); }
    void refusedSendEndsAtOnce_data();
    void refusedSendEndsAtOnce();
    void refusedLockSendsNothing_data();
    void refusedLockSendsNothing();
    void lockReleasedOnNormalEnding();
    void refusedBesideAnotherCompensator_data();
    void refusedBesideAnotherCompensator();
    void offTakesTheKitsOwnSafeState();
    void missingBackendNamesThePackage();
    void deviceExcludesPort_data();
    void deviceExcludesPort();
    void loadNeedsADevice();
    // Last: the signal latch stays set for the rest of the process.
    void lockReleasedAfterAStop();
};

void TestKitSeam::refusedSendEndsAtOnce_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("set vbias") << QStringList{"set", "vbias", "30"};
    QTest::newRow("set vbias through the ramp") << QStringList{"set", "vbias", "30", "--max-rate", "1"};
    QTest::newRow("a switch") << QStringList{"bias", "off"};
    QTest::newRow("off") << QStringList{"off"};
    QTest::newRow("sweep") << SWEEP;
}

// The far end's reason quoted, exit 7, and the refused command sent once:
// no retry, no way back for a sweep that changed nothing.
void TestKitSeam::refusedSendEndsAtOnce()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    FakeKit kit;
    kit.state.vbiasSet = kit.state.vbias = 0.0;
    if (args.first() == "off")
        kit.state.vbiasSet = kit.state.vbias = 1.0;
    kit.refuseSends = QStringLiteral("API_ReadOnlyMode: no write access for this user");
    const Ran ran = runOn(kit, inDir(args, dir));
    QCOMPARE(ran.code, exitcode::Refused);
    QVERIFY2(ran.err.contains("\"API_ReadOnlyMode: no write access for this user\""), qPrintable(ran.err));
    QCOMPARE(kit.sends, 1);
}

void TestKitSeam::refusedLockSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("sweep") << SWEEP;
    QTest::newRow("track") << TRACK;
    QTest::newRow("calibrate") << QStringList{"calibrate", "--temperatures", "10,15,20", "--from", "0",
                                              "--to", "0.5", "--step", "0.25", "--output", "{dir}/cal.json",
                                              "--", "/bin/echo", "1e-9"};
}

void TestKitSeam::refusedLockSendsNothing()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    FakeKit kit;
    kit.refuseLock = QStringLiteral("API_DeviceLocked: locked by another client on pc-7");
    const Ran ran = runOn(kit, inDir(args, dir));
    QCOMPARE(ran.code, exitcode::Refused);
    QVERIFY2(ran.err.contains("\"API_DeviceLocked: locked by another client on pc-7\"; nothing was sent"),
             qPrintable(ran.err));
    QCOMPARE(kit.sends, 0);
    QCOMPARE(kit.unlocks, 0);
}

void TestKitSeam::lockReleasedOnNormalEnding()
{
    QTemporaryDir dir;
    FakeKit kit;
    const Ran ran = runOn(kit, inDir(SWEEP, dir));
    QVERIFY2(ran.code == exitcode::Done, qPrintable(ran.err));
    QCOMPARE(kit.locks, 1);
    QCOMPARE(kit.unlocks, 1);
    QVERIFY(kit.sends > 0);
}

// Track is a second compensator; a sweep or a calibration would have the
// bias moved from under its own set points. None starts, and no file is left.
void TestKitSeam::refusedBesideAnotherCompensator_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("file");
    QTest::newRow("track") << TRACK << "one compensator at a time: the device's own Compensation is on, so track"
                           << "t.csv";
    QTest::newRow("sweep") << SWEEP << "the device's own Compensation is on and would move the bias from under sweep"
                           << "s.csv";
    QTest::newRow("calibrate") << QStringList{"calibrate", "--temperatures", "10,15,20", "--from", "0", "--to", "0.5",
                                              "--step", "0.25", "--output", "{dir}/cal.json", "--", "/bin/echo", "1e-9"}
                               << "the device's own Compensation is on and would move the bias from under calibrate"
                               << "cal.json";
}

void TestKitSeam::refusedBesideAnotherCompensator()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QString, file);
    QTemporaryDir dir;
    FakeKit kit;
    kit.compensator = QStringLiteral("the device's own Compensation");
    const Ran ran = runOn(kit, inDir(args, dir));
    QCOMPARE(ran.code, exitcode::Refused);
    QVERIFY2(ran.err.contains(said), qPrintable(ran.err));
    QCOMPARE(kit.sends, 0);
    QCOMPARE(kit.locks, 0);
    QVERIFY(!QFile::exists(dir.filePath(file)));
}

// The kit's own way is taken, and no ramp of evalkit's goes out beside it.
void TestKitSeam::offTakesTheKitsOwnSafeState()
{
    FakeKit kit;
    kit.state.vbiasSet = kit.state.vbias = 5.0;
    kit.ownSafe = FakeKit::SafeState::Reached;
    const Ran ran = runOn(kit, {"off"});
    QVERIFY2(ran.code == exitcode::Done, qPrintable(ran.err));
    QCOMPARE(kit.safeStates, 1);
    QCOMPARE(kit.sends, 0);

    FakeKit refusing;
    refusing.state.vbiasSet = refusing.state.vbias = 5.0;
    refusing.ownSafe = FakeKit::SafeState::Refused;
    refusing.refuseSends = QStringLiteral("Off refused: device locked by another client");
    const Ran refused = runOn(refusing, {"off"});
    QCOMPARE(refused.code, exitcode::Refused);
    QVERIFY2(refused.err.contains("\"Off refused: device locked by another client\""), qPrintable(refused.err));
    QCOMPARE(refusing.sends, 0);

    // Taken but not reported in time: the kit did not take it, not a refusal.
    FakeKit stuck;
    stuck.state.vbiasSet = stuck.state.vbias = 5.0;
    stuck.ownSafe = FakeKit::SafeState::NotReached;
    stuck.refuseSends = QStringLiteral("state still MOVING");
    const Ran failed = runOn(stuck, {"off"});
    QCOMPARE(failed.code, exitcode::NotTaken);
    QVERIFY2(failed.err.contains("state still MOVING"), qPrintable(failed.err));
    QCOMPARE(stuck.sends, 0);
}

// A copy of the program in a folder of its own has no backend beside it
// (nor in ../lib/evalkit): it names the package to install.
void TestKitSeam::missingBackendNamesThePackage()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("bin/evalkit");
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    QVERIFY(QFile::copy(EVALKIT_PATH, copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    QProcess process;
    process.start(copy, {"--device", "lab/evalkit/1", "status"});
    const Run run = finish(process);
    QCOMPARE(run.code, exitcode::KitFailure);
    QCOMPARE(run.err, QString("evalkit: --device needs the device backend, which the evalkit-tango package "
                              "installs: sudo apt install evalkit-tango\n"));
}

void TestKitSeam::deviceExcludesPort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::newRow("--port") << QStringList{"--device", "lab/evalkit/1", "--port", "/dev/null", "status"}
                            << "excludes";
    QTest::newRow("--sim") << QStringList{"--sim", "status", "--device", "lab/evalkit/1"} << "excludes";
    QTest::newRow("a command without a kit") << QStringList{"--device", "lab/evalkit/1", "ports"}
                                             << "ports talks to no kit, so it takes no --device";
}

void TestKitSeam::deviceExcludesPort()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const Run run = evalkit(args);
    QCOMPARE(run.code, exitcode::BadArguments);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY(!run.err.contains("device backend"));
}

// Only a kit served by a device keeps a profile: a calibration that could
// not load it is refused before it begins, not after hours of scans.
void TestKitSeam::loadNeedsADevice()
{
    QTemporaryDir dir;
    const Run run = evalkit({"--sim", "calibrate", "--temperatures", "10,15,20", "--from", "0", "--to", "0.5",
                             "--step", "0.25", "--output", dir.filePath("cal.json"), "--load", "--", "/bin/echo", "1"});
    QCOMPARE(run.code, exitcode::BadArguments);
    QVERIFY2(run.err.contains("--load needs --device"), qPrintable(run.err));
    QVERIFY(!QFile::exists(dir.filePath("cal.json")));
}

void TestKitSeam::lockReleasedAfterAStop()
{
    QTemporaryDir dir;
    FakeKit kit;
    kit.stopAtStatus = 3;
    const Ran ran = runOn(kit, inDir(SWEEP, dir));
    QCOMPARE(ran.code, exitcode::Interrupted);
    QCOMPARE(kit.locks, 1);
    QCOMPARE(kit.unlocks, 1);
}

QTEST_GUILESS_MAIN(TestKitSeam)
#include "tst_kitseam.moc"
