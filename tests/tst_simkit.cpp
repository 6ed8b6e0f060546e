// The simulated kit as later suites rely on it: reachable through the real
// QSerialPort path, and its fault switches change what arrives.
#include "simkit.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QtTest>

class TestSimKit : public QObject {
    Q_OBJECT
private slots:
    void answersIdentityAndStatus();
    void faultSwitchChangesReply();
    void recordsCommandsInOrder();

private:
    static QList<QByteArray> exchange(QSerialPort &port, const QByteArray &command, int lines);
};

QList<QByteArray> TestSimKit::exchange(QSerialPort &port, const QByteArray &command, int lines)
{
    port.write(command);
    port.waitForBytesWritten(1000);
    QList<QByteArray> got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < lines && timer.elapsed() < 3000) {
        if (port.canReadLine())
            got.append(port.readLine());
        else
            port.waitForReadyRead(50);
    }
    return got;
}

void TestSimKit::answersIdentityAndStatus()
{
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    const auto id = exchange(port, "PV?\n", 2);
    QCOMPARE(id.size(), 2);
    QVERIFY(id[0].contains("NIVOR-PWR"));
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
    QCOMPARE(exchange(port, "PSQ?\n", 3).value(0).split(';').size(), 12);
    kit.overrideReply(sim::Reply::TecLine, "\xFF\xFE\n");
    QCOMPARE(exchange(port, "PSQ?\n", 3).value(1), QByteArray("\xFF\xFE\n"));
    kit.setSilent(sim::Board::Power, true);
    QCOMPARE(exchange(port, "PV?\n", 2).size(), 0);
}

void TestSimKit::recordsCommandsInOrder()
{
    sim::SimKit kit;
    QSerialPort port(QString::fromStdString(kit.slavePath()));
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("PBE 0\nPVB 28.5\n1:ST -20.0\n");
    QVERIFY(port.waitForBytesWritten(1000));
    QVERIFY(kit.waitForCount(3, std::chrono::seconds(5)));
    QCOMPARE(kit.receivedTexts(), (std::vector<std::string>{"PBE 0", "PVB 28.5", "1:ST -20.0"}));
    const auto record = kit.received();
    QVERIFY(record[0].at <= record[2].at);
    QVERIFY(QTest::qWaitFor([&] { return kit.state().vbiasSet == 28.5 && !kit.state().biasOn; }, 5000));
}

QTEST_GUILESS_MAIN(TestSimKit)
#include "tst_simkit.moc"
