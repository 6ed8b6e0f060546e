// The synchronous session against the simulated kit: what one quick status
// exchange gives back, whether its failure was the port's own, and how a
// session that tolerates stray lines meets a late kit and leftover bytes.
#include "link/kitsession.h"
#include "sim/simkit.h"

#include <QtTest>

class TestKitSession : public QObject {
    Q_OBJECT
private slots:
    void quickStatusOutcome_data();
    void quickStatusOutcome();
    void nothingWrittenOnceStopped();
    void lateAnswersPassedOver_data();
    void lateAnswersPassedOver();
    void leftoversOfAFailedExchangeDiscarded();
};

void TestKitSession::quickStatusOutcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("failedAt");
    QTest::addColumn<bool>("portFailed");
    QTest::addColumn<bool>("rawStatus"); // status and TEC lines were read
    using Step = KitSession::Step;
    QTest::newRow("kit answers") << "" << int(Step::None) << false << true;
    QTest::newRow("no status line") << "silent" << int(Step::StatusLine) << false << false;
    QTest::newRow("11 fields") << "11 fields" << int(Step::StatusLine) << false << false;
    QTest::newRow("set temperature abc") << "tec abc" << int(Step::TecValues) << false << true;
    QTest::newRow("hang-up at the query") << "hang-up" << int(Step::StatusLine) << true << false;
    QTest::newRow("port closed") << "closed" << int(Step::Drain) << true << false;
}

void TestKitSession::quickStatusOutcome()
{
    QFETCH(QString, fault);
    QFETCH(int, failedAt);
    QFETCH(bool, portFailed);
    QFETCH(bool, rawStatus);
    sim::SimKit kit;
    KitSession session;
    QVERIFY(session.open(QString::fromStdString(kit.slavePath())));
    QVERIFY(session.identify().connected);
    if (fault == "silent")
        kit.setSilent(sim::Board::Power, true);
    else if (fault == "11 fields")
        kit.setStatusFieldCount(11);
    else if (fault == "tec abc")
        kit.overrideReply(sim::Reply::TecLine, "TEC: OK: -3.00 C: 9 mA: Tset: abc\n");
    else if (fault == "hang-up")
        kit.hangUpOnCommand("PSQ?");
    else if (fault == "closed")
        session.close();

    const KitSession::Status result = session.quickStatus();
    QCOMPARE(int(result.failedAt), failedAt);
    QCOMPARE(result.portFailed, portFailed);
    QCOMPARE(session.linkFailed(), portFailed);
    QCOMPARE(result.status.has_value(), rawStatus);
    QCOMPARE(result.kit.has_value(), result.ok());
    if (result.kit)
        QCOMPARE(result.kit->raw.VBiasExp, QString("28.00"));
}

void TestKitSession::nothingWrittenOnceStopped()
{
    sim::SimKit kit;
    std::atomic_bool stop{false};
    KitSession session;
    session.port().setStopFlag(&stop);
    QVERIFY(session.open(QString::fromStdString(kit.slavePath())));
    stop = true;
    QVERIFY(!session.identify().connected);
    QVERIFY(!session.quickStatus().portFailed);
    QVERIFY(!session.sendCommand("PBE 1"));
    QVERIFY(!kit.waitForCount(1, std::chrono::milliseconds(200)));
}

void TestKitSession::lateAnswersPassedOver_data()
{
    QTest::addColumn<bool>("tolerant");
    QTest::addColumn<int>("delayMs");
    // The panel's strict exchange takes the late "OK" for the status line.
    QTest::newRow("strict, 500 ms late") << false << 500;
    QTest::newRow("tolerant, 150 ms late") << true << 150;
    QTest::newRow("tolerant, 500 ms late") << true << 500;
    QTest::newRow("tolerant, 800 ms late") << true << 800;
}

// The kit answers PVB with "OK" after the command's pause: the status
// exchange that follows meets that "OK" first.
void TestKitSession::lateAnswersPassedOver()
{
    QFETCH(bool, tolerant);
    QFETCH(int, delayMs);
    sim::SimKit kit;
    kit.setReplyDelay(std::chrono::milliseconds(delayMs));
    KitSession session;
    QList<QByteArray> reported;
    if (tolerant)
        session.tolerateStrayLines([&reported](const QByteArray &line) { reported.append(line); });
    QVERIFY(session.open(QString::fromStdString(kit.slavePath())));
    QVERIFY(session.identify().connected);
    for (const char *volts : {"31.0", "32.0"}) {
        QVERIFY(session.sendCommand(QByteArray("PVB ") + volts));
        const KitSession::Status result = session.quickStatus();
        QCOMPARE(result.ok(), tolerant);
        if (!tolerant) {
            QCOMPARE(int(result.failedAt), int(KitSession::Step::StatusLine));
            return;
        }
        QCOMPARE(result.kit->raw.VBiasExp, QString(volts).replace(".0", ".00"));
    }
    // Said once, however many come.
    QCOMPARE(reported, QList<QByteArray>{"OK\n"});
}

// A TEC line without its values fails the exchange while the kit is still
// sending the rest of its reply at 9600 baud, a long third line without a
// line feed. The next exchange must not take that rest for its status line.
void TestKitSession::leftoversOfAFailedExchangeDiscarded()
{
    sim::SimKit kit;
    KitSession session;
    session.tolerateStrayLines({});
    QVERIFY(session.open(QString::fromStdString(kit.slavePath())));
    QVERIFY(session.identify().connected);
    kit.overrideReply(sim::Reply::TecLine, "TEC: fault\n");
    std::string rest;
    for (int i = 0; i < 60; ++i)
        rest += "9; ";
    kit.overrideReply(sim::Reply::ThirdLine, rest);
    kit.setBaud(9600);
    QCOMPARE(int(session.quickStatus().failedAt), int(KitSession::Step::TecValues));
    const KitSession::Status next = session.quickStatus();
    QCOMPARE(int(next.failedAt), int(KitSession::Step::TecValues));
    QVERIFY(next.status);
    QCOMPARE(next.status->VBiasExp, QString("28.00"));
}

QTEST_GUILESS_MAIN(TestKitSession)
#include "tst_kitsession.moc"
