// The synchronous session against the simulated kit: what one quick status
// exchange gives back, and whether its failure was the port's own.
#include "kitsession.h"
#include "simkit.h"

#include <QtTest>

class TestKitSession : public QObject {
    Q_OBJECT
private slots:
    void quickStatusOutcome_data();
    void quickStatusOutcome();
    void nothingWrittenOnceStopped();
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
    QCOMPARE(session.portFailed(), portFailed);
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

QTEST_GUILESS_MAIN(TestKitSession)
#include "tst_kitsession.moc"
