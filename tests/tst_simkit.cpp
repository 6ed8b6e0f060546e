// The simulated kit as later suites rely on it: reachable through the real
// QSerialPort path, and its fault switches change what arrives.
#include "sim/simkit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>
#include <csignal>

class TestSimKit : public QObject {
    Q_OBJECT
private slots:
    void answersIdentityAndStatus();
    void faultSwitchChangesReply();
    void protocolAnswers_data();
    void protocolAnswers();
    void recordsCommandsInOrder();
    void refusesAndHangsUp();
    void temperatureDrifts();
    void temperatureNeverOutrunsTheTec_data();
    void temperatureNeverOutrunsTheTec();
    void programOptions_data();
    void programOptions();
    void programHelp();
    void programTemperatureJump();
    void programEndsOrComesBackAfterHangUp_data();
    void programEndsOrComesBackAfterHangUp();

private:
    static QList<QByteArray> exchange(QSerialPort &port, const QByteArray &command, int lines);
    static std::pair<QString, pid_t> serveInBackground(const QStringList &options);
};

// evalkit-sim --background with these options: the port it serves and the
// PID that serves it; an empty port when it did not start.
std::pair<QString, pid_t> TestSimKit::serveInBackground(const QStringList &options)
{
    QProcess sim;
    sim.start(EVALKIT_SIM_PATH, QStringList{"--background"} + options);
    if (!sim.waitForFinished(10000) || sim.exitCode() != 0)
        return {};
    const QString path = QString::fromUtf8(sim.readAllStandardOutput()).trimmed();
    const auto pidMatch = QRegularExpression(R"(PID (\d+) serves)").match(QString::fromUtf8(sim.readAllStandardError()));
    if (!pidMatch.hasMatch())
        return {};
    return {path, pid_t(pidMatch.captured(1).toInt())};
}

// Sends one command and gathers up to the given number of complete lines, for three seconds at
// most. On silence it returns fewer lines and does not fail, so callers check size() or use
// value(n), which gives an empty array for a missing line.
QList<QByteArray> TestSimKit::exchange(QSerialPort &port, const QByteArray &command, int lines)
{
    port.write(command);
    port.waitForBytesWritten(1000);
    QList<QByteArray> got;
    QElapsedTimer timer;
    timer.start();
    // A test that expects silence always waits out the full three seconds.
    while (got.size() < lines && timer.elapsed() < 3000) {
        // Lines already in the buffer are taken first. Waiting at once would wait for new bytes
        // while a whole line lay ready.
        if (port.canReadLine())
            got.append(port.readLine());
        else
            port.waitForReadyRead(50);
    }
    return got;
}

void TestSimKit::answersIdentityAndStatus()
{
    // Declared before the port, so the port is closed before the kit is destroyed.
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    const auto id = exchange(port, "PV?\n", 2);
    QCOMPARE(id.size(), 2);
    QVERIFY(id[0].contains("NIVOR-PWR"));
    // The second line ends in ": " and eight hexadecimal digits.
    QVERIFY(QRegularExpression("^.+: [0-9a-f]{8}\n$").match(QString(id[1])).hasMatch());
    QVERIFY(exchange(port, "1:v?\n", 2).value(0).contains("NIVOR-CTL"));

    const auto status = exchange(port, "PSQ?\n", 3);
    QCOMPARE(status.size(), 3);
    QCOMPARE(status[0].split(';').size(), 13);
    QVERIFY(status[1].split(':').size() >= 6);

    // Closing and reopening the port leaves the kit serving.
    port.close();
    QVERIFY(port.open(QIODevice::ReadWrite));
    QCOMPARE(exchange(port, "PV?\n", 2).size(), 2);
}

void TestSimKit::faultSwitchChangesReply()
{
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    kit.setStatusFieldCount(12);
    // Leaving one field out gives the twelve-field form of the status line.
    QCOMPARE(exchange(port, "PSQ?\n", 3).value(0).split(';').size(), 12);
    // Only the second line of the reply is replaced, with bytes that are not UTF-8; the count of
    // three lines stays.
    kit.overrideReply(sim::Reply::TecLine, "\xFF\xFE\n");
    QCOMPARE(exchange(port, "PSQ?\n", 3).value(1), QByteArray("\xFF\xFE\n"));
    // The query is still sent but nothing comes back, so the exchange runs into its time limit and
    // returns no lines.
    kit.setSilent(sim::Board::Power, true);
    QCOMPARE(exchange(port, "PV?\n", 2).size(), 0);
}

// The protocol alone, a line in and a reply out, with no pseudo-terminal:
// the replies and what the settings change, with the faults it consults.
void TestSimKit::protocolAnswers_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<double>("vbiasSet"); // V, after the lines

    const QString identity = "VARNO NIVOR-PWR power board\nFirmware hash: 3f9a2c7e\n";
    QTest::newRow("settings") << "" << QStringList{"PVB 30.5", "1:ST -25", "PBE 0", "PAE 1", "PDM 1"}
                              << QStringList(5, "OK\n") << 30.5;
    QTest::newRow("bad arguments") << "" << QStringList{"PVB", "PVB x", "1:ST", "PBE 2", "PBE", "PAE 10"}
                                   << QStringList(6, "ERR\n") << 28.0;
    QTest::newRow("unknown lines") << "" << QStringList{"", "psq?", "PSQ", "1:PSQ?", "PV", "XYZ 1"}
                                   << QStringList(6, "ERR\n") << 28.0;
    QTest::newRow("silent TEC board") << "silent TEC" << QStringList{"1:v?", "1:ST -25", "PV?", "PVB 29"}
                                      << QStringList{"", "", identity, "OK\n"} << 29.0;
    // Queries match the prefix but are neither refused nor counted.
    QTest::newRow("refused after one") << "refuse P after 1"
                                       << QStringList{"PV?", "PVB?", "PVB 29", "PV?", "PVB 30", "1:ST -25"}
                                       << QStringList{identity, "ERR\n", "OK\n", identity, "ERR\n", "OK\n"}
                                       << 29.0;
}

void TestSimKit::protocolAnswers()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, replies);
    QFETCH(double, vbiasSet);
    sim::KitPhysics physics(sim::Clock::now());
    sim::FaultScenario faults;
    if (fault == "silent TEC")
        faults.setSilent(sim::Board::Tec, true);
    else if (fault == "refuse P after 1")
        faults.refuseCommands("P", 1);
    sim::KitProtocol protocol(physics, faults);
    QStringList got;
    for (const QString &line : lines)
        got << QString::fromStdString(protocol.answer(line.toStdString(), sim::Clock::now()));
    QCOMPARE(got, replies);
    QCOMPARE(physics.state().vbiasSet, vbiasSet);
}

void TestSimKit::recordsCommandsInOrder()
{
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Three commands in one write: the kit has to cut them at the line feeds, and the record holds
    // them without.
    port.write("PBE 0\nPVB 28.5\n1:ST -20.0\n");
    QVERIFY(port.waitForBytesWritten(1000));
    // The kit must have all three before the record is read, or the comparison could see only some
    // of them.
    QVERIFY(kit.waitForCount(3, std::chrono::seconds(5)));
    QCOMPARE(kit.receivedTexts(), (std::vector<std::string>{"PBE 0", "PVB 28.5", "1:ST -20.0"}));
    const auto record = kit.received();
    QVERIFY(record[0].at <= record[2].at);
    // Polled, so the test does not depend on the state having changed by the time the commands are
    // counted.
    QVERIFY(QTest::qWaitFor([&] { return kit.state().vbiasSet == 28.5 && !kit.state().biasOn; }, 5000));
}

void TestSimKit::refusesAndHangsUp()
{
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    kit.refuseCommands("PVB");
    QCOMPARE(exchange(port, "PVB 30.0\n", 1).value(0), QByteArray("ERR\n"));
    QCOMPARE(exchange(port, "PBE 0\n", 1).value(0), QByteArray("OK\n"));
    // The refused command must leave the set point at the 28.0 the kit starts with.
    QCOMPARE(kit.state().vbiasSet, 28.0);
    kit.refuseCommands("PAE", 1); // takes the first, refuses the ones after it
    QCOMPARE(exchange(port, "PAE 0\n", 1).value(0), QByteArray("OK\n"));
    QCOMPARE(exchange(port, "PAE 1\n", 1).value(0), QByteArray("ERR\n"));
    // The first PAE switched the amplifiers off, and the refused second one did not switch them on
    // again.
    QVERIFY(!kit.state().ampsOn);
    kit.refuseCommands("");
    QCOMPARE(exchange(port, "PDM 1\n", 1).value(0), QByteArray("ERR\n"));
    QVERIFY(!kit.state().darkMode);
    QCOMPARE(exchange(port, "PSQ?\n", 3).size(), 3); // queries are still answered

    // Counting starts at this call: the commands answered above do not use up the two. Queries
    // count as well.
    kit.hangUpAfter(2);
    QCOMPARE(exchange(port, "PV?\n", 2).size(), 2);
    QVERIFY(!kit.hungUp());
    QCOMPARE(exchange(port, "1:v?\n", 2).size(), 2); // the last reply still comes through
    // The hang-up follows the last reply, so it may come a moment after the lines have been read.
    QVERIFY(QTest::qWaitFor([&] { return kit.hungUp(); }, 5000));
}

// With a drift, the temperature the TEC reaches keeps moving: the measured
// temperature leaves the set point it had settled on.
void TestSimKit::temperatureDrifts()
{
    sim::SimKit kit;
    // A short time constant lets the temperature settle quickly, so the test need not wait like a
    // real cooler.
    kit.setThermalTimeConstant(0.1);
    kit.setSetpoints(28, 20);
    // It has to settle first; otherwise the approach to 20 could be mistaken for drift.
    QVERIFY(QTest::qWaitFor([&] { return std::abs(kit.state().temperature - 20) < 0.05; }, 10000));
    // The rate is per minute, so passing 20.5 takes about half a second.
    kit.setTemperatureDrift(60); // 1 K/s
    QVERIFY(QTest::qWaitFor([&] { return kit.state().temperature > 20.5; }, 10000));
    // Turned round at twice the rate: the temperature must come back down through the set point.
    kit.setTemperatureDrift(-120);
    QVERIFY(QTest::qWaitFor([&] { return kit.state().temperature < 20; }, 10000));
}

// However short the thermal lag and far the set point, the temperature
// moves no faster than a TEC's current allows: over each span between two
// looks, by at most TEC_MAX_RATE times the span. It still gets there.
void TestSimKit::temperatureNeverOutrunsTheTec_data()
{
    QTest::addColumn<double>("setTemperature");
    QTest::addColumn<double>("drift"); // K/min
    QTest::newRow("cooling from the start to -20 C") << -20.0 << 0.0;
    QTest::newRow("warming, drifting upwards") << 29.0 << 60.0;
}

void TestSimKit::temperatureNeverOutrunsTheTec()
{
    QFETCH(double, setTemperature);
    QFETCH(double, drift);
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.05);
    kit.setTemperatureDrift(drift);
    // Each look's moment lies between the clock read before and after it, so
    // the span from before one look to after the next holds the change.
    auto lookedFrom = sim::Clock::now();
    double last = kit.state().temperature;
    const double start = last;
    double fastest = 0; // K/s
    kit.setSetpoints(28, setTemperature);
    const bool there = QTest::qWaitFor(
        [&] {
            const auto from = sim::Clock::now();
            const double t = kit.state().temperature;
            const auto to = sim::Clock::now();
            fastest = std::max(fastest, std::abs(t - last) / std::chrono::duration<double>(to - lookedFrom).count());
            lookedFrom = from;
            last = t;
            return std::abs(t - setTemperature) < 1.0;
        },
        60000);
    QVERIFY2(there, qPrintable(QString::number(last)));
    QVERIFY2(fastest <= sim::TEC_MAX_RATE * (1 + 1e-9), qPrintable(QString("%1 K/s").arg(fastest)));
    // Most of the way at the limit, not far below it.
    QVERIFY2(fastest >= sim::TEC_MAX_RATE * 0.9, qPrintable(QString("%1 K/s").arg(fastest)));
    QVERIFY(std::abs(last - start) > 3);
}

void TestSimKit::programOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply"); // the first reply line; empty: none

    QTest::newRow("as the kit") << QStringList{"--baud", "115200"} << QByteArray("PVB 30.0\n") << QByteArray("OK\n");
    QTest::newRow("--refuse PVB") << QStringList{"--refuse", "PVB"} << QByteArray("PVB 30.0\n") << QByteArray("ERR\n");
    // One command is let through before the refusing starts, and this row sends just one, so it
    // sees OK.
    QTest::newRow("--refuse-after 1") << QStringList{"--refuse", "PVB", "--refuse-after", "1"}
                                      << QByteArray("PVB 30.0\n") << QByteArray("OK\n");
    QTest::newRow("--temperature-drift") << QStringList{"--temperature-drift", "0.5"} << QByteArray("PV?\n")
                                         << QByteArray("VARNO NIVOR-PWR power board\n");
    QTest::newRow("--refuse all") << QStringList{"--refuse", "all"} << QByteArray("PAE 0\n") << QByteArray("ERR\n");
    // Takes the three seconds of an exchange that gets no answer.
    QTest::newRow("--silent power") << QStringList{"--silent", "power"} << QByteArray("PV?\n") << QByteArray();
    QTest::newRow("--reply-delay") << QStringList{"--reply-delay", "50"} << QByteArray("PV?\n")
                                   << QByteArray("VARNO NIVOR-PWR power board\n");
    QTest::newRow("--hang-up-after 1") << QStringList{"--hang-up-after", "1"} << QByteArray("PV?\n")
                                       << QByteArray("VARNO NIVOR-PWR power board\n");
    // Nothing is sent: the flooding kit talks without being asked.
    QTest::newRow("--flood") << QStringList{"--flood", "GARBAGE"} << QByteArray() << QByteArray("GARBAGE\n");
}

// The program as a user starts it: --background prints the port's path and
// returns, with the kit served on by a process whose PID goes to stderr.
void TestSimKit::programOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    const auto [path, pid] = serveInBackground(options);
    QVERIFY(!path.isEmpty());
    auto cleanup = qScopeGuard([pid = pid] { ::kill(pid, SIGTERM); });

    QSerialPort port(path);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(path));
    const auto got = exchange(port, command, 1);
    QCOMPARE(got.value(0), reply);
    if (options.contains("--hang-up-after")) {
        exchange(port, "1:v?\n", 1);
        QVERIFY(QTest::qWaitFor([&] { return port.error() != QSerialPort::NoError || port.waitForReadyRead(50); }, 5000));
    }
}

void TestSimKit::programHelp()
{
    QProcess sim;
    sim.start(EVALKIT_SIM_PATH, {"--help"});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
    const QString out = QString::fromUtf8(sim.readAllStandardOutput());
    // No port path may appear: asking for help must not start a kit.
    QVERIFY2(out.startsWith("Serves a simulated") && out.contains("Usage: evalkit-sim [OPTIONS]")
                 && out.contains("--baud") && !out.contains("/dev/pts/"),
             qPrintable(out));
    QProcess version;
    version.start(EVALKIT_SIM_PATH, {"--version"});
    QVERIFY(version.waitForFinished(10000));
    QCOMPARE(version.exitCode(), 0);
    // The name, a version such as 1.2 with an optional suffix, one line feed and nothing more.
    QVERIFY2(QRegularExpression(R"(^evalkit-sim \d+\.\d+\S*\n$)").match(version.readAllStandardOutput()).hasMatch(),
             "evalkit-sim VERSION");
}

// evalkit-sim --temperature-jump: the reported temperature steps 30 K up
// after --jump-after and comes back after --jump-for; the kit's TempOK,
// Yes by then, does not see it.
void TestSimKit::programTemperatureJump()
{
    const auto [path, pid] = serveInBackground({"--temperature-jump", "30", "--jump-after", "8", "--jump-for", "2"});
    QVERIFY(!path.isEmpty());
    auto cleanup = qScopeGuard([pid = pid] { ::kill(pid, SIGTERM); });

    QSerialPort port(path);
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(path));
    QCOMPARE(exchange(port, "1:ST 25\n", 1).value(0), QByteArray("OK\n")); // where it starts: it stays there
    QList<QByteArray> status;
    const auto reads = [&](double celsius) {
        return QTest::qWaitFor([&] {
            status = exchange(port, "PSQ?\n", 3);
            const QByteArray reading = status.value(1).split(':').value(2).trimmed().split(' ').value(0);
            return !reading.isEmpty() && std::abs(reading.toDouble() - celsius) < 0.5;
        }, 20000);
    };
    const auto tempOk = [&] { return status.value(0).split(';').value(9).trimmed(); };
    QVERIFY2(reads(25.0), status.value(1).constData());
    QVERIFY2(QTest::qWaitFor([&] { return reads(25.0) && tempOk() == "Yes"; }, 20000), status.value(0).constData());
    QVERIFY2(reads(55.0), status.value(1).constData());
    QCOMPARE(tempOk(), QByteArray("Yes"));
    QVERIFY2(reads(25.0), status.value(1).constData());
}

void TestSimKit::programEndsOrComesBackAfterHangUp_data()
{
    QTest::addColumn<bool>("comeBack");
    QTest::newRow("ends") << false;
    QTest::newRow("--come-back") << true;
}

// Unplugged after the first command line: the program says so and ends
// (exit 0), or serves a new kit on a new port, printed as the first one.
void TestSimKit::programEndsOrComesBackAfterHangUp()
{
    QFETCH(bool, comeBack);
    QProcess sim;
    // Without --background the kit is served by this very process, so its output, exit code and
    // end can be watched directly.
    sim.start(EVALKIT_SIM_PATH, QStringList{"--hang-up-after", "1"} + (comeBack ? QStringList{"--come-back"}
                                                                                 : QStringList{}));
    // Runs on every way out, before sim is destroyed. Where the program has already ended it does
    // nothing harmful.
    auto cleanup = qScopeGuard([&sim] {
        sim.kill();
        sim.waitForFinished();
    });
    // qWaitFor keeps the event loop turning, which lets QProcess collect output, and canReadLine
    // waits for the whole path rather than a part of it.
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const QString first = QString::fromUtf8(sim.readLine()).trimmed();
    {
        // The inner block closes this port before the test waits for the program to end or come
        // back.
        QSerialPort port(first);
        QVERIFY(port.open(QIODevice::ReadWrite));
        QCOMPARE(exchange(port, "PV?\n", 2).size(), 2);
    }
    if (!comeBack) {
        QVERIFY(sim.waitForFinished(10000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        // The whole error output is compared, so no other message may appear, and a count of one
        // must say "line" and not "lines".
        QCOMPARE(QString::fromUtf8(sim.readAllStandardError()),
                 "evalkit-sim: the kit on " + first
                     + " was unplugged after answering 1 command line (--hang-up-after); ending\n");
        return;
    }
    // The new path is printed the same way as the first, so a script can read one line per kit.
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const QString second = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY(QTest::qWaitFor([&] { return sim.readAllStandardError().contains("it is back on " + second.toUtf8()); },
                            10000));
    QSerialPort port(second);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The new port must really serve, not just be announced.
    QCOMPARE(exchange(port, "PV?\n", 2).size(), 2);
    ::kill(pid_t(sim.processId()), SIGTERM);
    QVERIFY(sim.waitForFinished(10000));
    // SIGTERM is an ordinary way to stop the program, so it ends with exit code 0.
    QCOMPARE(sim.exitCode(), 0);
}

// Creates an application object without a GUI: QProcess and qWaitFor need its event loop, but no
// display is required.
QTEST_GUILESS_MAIN(TestSimKit)
#include "tst_simkit.moc"
