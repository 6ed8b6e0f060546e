// SIGTERM, SIGINT and SIGHUP end a connected panel along the path of Exit:
// the worker closes its port, the port's lock file goes, and another process
// can open the port at once. The panel runs as a process of its own.
#include "link/openfailure.h"
#include "processsupport.h"
#include "sim/simkit.h"

#include <sys/stat.h>

class TestStopSignals : public QObject {
    Q_OBJECT
private slots:
    void signalEndsConnectedPanel_data() { signalTable(); }
    void signalEndsConnectedPanel();
    void secondSignalWhileEndingEndsAtOnce_data() { signalTable(); }
    void secondSignalWhileEndingEndsAtOnce();
    void endDuringAttempt_data();
    void endDuringAttempt();
    void programsEndOnSignal_data();
    void programsEndOnSignal();

private:
    static void signalTable()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
};

namespace {

bool kitPolled(const sim::SimKit &kit)
{
    return kit.waitUntil(
        [](const std::vector<sim::ReceivedLine> &record) {
            return std::any_of(record.begin(), record.end(), [](const auto &line) { return line.text == "PSQ?"; });
        },
        std::chrono::seconds(20));
}

} // namespace

void TestStopSignals::signalEndsConnectedPanel()
{
    QFETCH(int, signal);
    sim::SimKit kit;
    const QString port = QString::fromStdString(kit.slavePath());
    const QString lockFile = portLockFilePath(port);
    QVERIFY(!lockFile.isEmpty());

    QProcess panel;
    panel.start(PANELRUN_PATH, {port});
    QByteArrayList seen;
    QVERIFY2(waitForLine(panel, "connected", &seen), seen.join('\n'));
    QVERIFY(kitPolled(kit));
    QVERIFY2(QFile::exists(lockFile), qPrintable(lockFile));

    QCOMPARE(::kill(pid_t(panel.processId()), signal), 0);
    QVERIFY(panel.waitForFinished(20000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);
    QVERIFY(panel.readAllStandardOutput().contains("ending"));
    QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));

    // Another process, of an ordinary user where the test may start one,
    // opens the port at once: a lock file left by root would stop it.
    if (runningAsRoot())
        QCOMPARE(::chmod(kit.slavePath().c_str(), 0666), 0);
    QProcess holder;
    startProgram(holder, HOLDPORT_PATH, {port}, true);
    QVERIFY(holder.waitForReadyRead(20000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(20000));
}

void TestStopSignals::secondSignalWhileEndingEndsAtOnce()
{
    QFETCH(int, signal);
    sim::SimKit kit;
    const QString lockFile = portLockFilePath(QString::fromStdString(kit.slavePath()));
    QProcess panel;
    panel.start(PANELRUN_PATH, {QString::fromStdString(kit.slavePath()), "--stuck"});
    QVERIFY(waitForLine(panel, "connected"));

    QCOMPARE(::kill(pid_t(panel.processId()), signal), 0);
    QVERIFY(waitForLine(panel, "ending"));
    // The worker has seen kill and closed its port; the main loop still runs.
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(lockFile); }, 20000));
    QCOMPARE(panel.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(panel.processId()), signal), 0);
    QVERIFY(panel.waitForFinished(20000));
    QCOMPARE(panel.exitStatus(), QProcess::CrashExit);
}

void TestStopSignals::endDuringAttempt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("Exit") << "exit";
    QTest::newRow("close button") << "close";
}

// An attempt over three silent candidates, ended while it waits on the
// first: the program ends without a box, the first port's lock file goes
// with it, and no other candidate hears anything.
void TestStopSignals::endDuringAttempt()
{
    QFETCH(QString, how);
    sim::SimKit first, second, third;
    QStringList ports;
    for (sim::SimKit *kit : {&first, &second, &third}) {
        kit->setSilent(sim::Board::Power, true);
        ports << QString::fromStdString(kit->slavePath());
    }
    const QString lockFile = portLockFilePath(ports[0]);
    QVERIFY(!lockFile.isEmpty());

    QProcess panel;
    panel.start(PANELRUN_PATH, ports);
    QVERIFY(waitForLine(panel, "attempting"));
    QVERIFY(first.waitUntil([](const auto &record) { return !record.empty(); }, std::chrono::seconds(20)));
    if (how == "SIGTERM")
        QCOMPARE(::kill(pid_t(panel.processId()), SIGTERM), 0);
    else
        panel.write(how.toUtf8() + "\n");
    QVERIFY(panel.waitForFinished(20000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);
    const QByteArray out = panel.readAllStandardOutput();
    QVERIFY2(!out.contains("box ") && !out.contains("connected"), out.constData());
    QCOMPARE(first.receivedTexts(), std::vector<std::string>{"PV?"});
    QVERIFY(second.received().empty());
    QVERIFY(third.received().empty());
    QVERIFY2(!QFile::exists(lockFile), qPrintable(lockFile));
}

void TestStopSignals::programsEndOnSignal_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("signal");
    QTest::newRow("evalkit-panel, SIGTERM") << QString(PANEL_PATH) << SIGTERM;
    QTest::newRow("evalkit-demo, SIGINT") << QString(DEMO_PATH) << SIGINT;
}

// The installed programs themselves, not connected: the signal ends the main
// loop and the program returns normally.
void TestStopSignals::programsEndOnSignal()
{
    QFETCH(QString, program);
    QFETCH(int, signal);
    QProcess process;
    process.start(program, {});
    QVERIFY(process.waitForStarted(20000));
    QVERIFY(QTest::qWaitFor([&] { return catchesSignal(process.processId(), signal); }, 20000));
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
