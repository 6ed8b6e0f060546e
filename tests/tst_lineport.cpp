// Line I/O against the simulated kit on a pty: the stop flag ends every read
// at once, and a device that floods the port cannot hold a read or a drain
// or make the port's buffer grow.
#include "lineport.h"
#include "simkit.h"

#include <QThread>
#include <QtTest>
#include <functional>
#include <future>

using namespace std::chrono_literals;

namespace {

QString pathOf(const sim::SimKit &kit) { return QString::fromStdString(kit.slavePath()); }

struct Outcome {
    bool failed = false;
    qint64 held = 0; // bytes the port still buffers afterwards
};

} // namespace

class TestLinePort : public QObject {
    Q_OBJECT
private slots:
    void stopEndsEveryRead_data();
    void stopEndsEveryRead();
    void floodFailsWithinBound_data();
    void floodFailsWithinBound();
};

void TestLinePort::stopEndsEveryRead_data()
{
    QTest::addColumn<bool>("drain");
    QTest::newRow("readLine") << false;
    QTest::newRow("drain") << true;
}

void TestLinePort::stopEndsEveryRead()
{
    // Complete lines are waiting: a read must still look at the flag first.
    QFETCH(bool, drain);
    sim::SimKit kit;
    std::atomic_bool stop{false};
    LinePort port;
    port.setStopFlag(&stop);
    QVERIFY(port.open(pathOf(kit)));
    kit.inject("OK\nOK\n");
    QVERIFY(QTest::qWaitFor([&] { return port.bytesWaiting().value_or(0) == 6; }));
    stop = true;
    if (drain)
        QVERIFY(!port.drain());
    else
        QVERIFY(!port.readLine());
}

void TestLinePort::floodFailsWithinBound_data()
{
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<bool>("drain");
    QTest::newRow("drain, lines") << QByteArray("OK\n") << true;
    QTest::newRow("drain, endless line") << QByteArray("x") << true;
    QTest::newRow("readLine, endless line") << QByteArray("x") << false;
}

void TestLinePort::floodFailsWithinBound()
{
    // The port lives on a thread of its own, as on the link worker, so that
    // a read that never ends can be waited for with a bound.
    QFETCH(QByteArray, flood);
    QFETCH(bool, drain);
    sim::SimKit kit;
    std::promise<Outcome> result;
    auto outcome = result.get_future();
    kit.flood(flood.toStdString());
    std::unique_ptr<QThread> reader(QThread::create([&] {
        LinePort port;
        Outcome o;
        // The open drops what came before it; start once the flood arrives.
        if (port.open(pathOf(kit)) && port.port().waitForReadyRead(5000)) {
            o.failed = drain ? !port.drain() : !port.readLine();
            o.held = port.port().bytesAvailable();
        }
        result.set_value(o);
    }));
    reader->start();
    const bool ended = outcome.wait_for(10s) == std::future_status::ready;
    kit.stopFlood(); // lets a read that ignores its bound come to an end
    reader->wait();
    QVERIFY(ended);
    const Outcome o = outcome.get();
    QVERIFY(o.failed);
    QVERIFY2(o.held <= LinePort::READ_BUFFER_BYTES, QByteArray::number(o.held).constData());
}

QTEST_GUILESS_MAIN(TestLinePort)
#include "tst_lineport.moc"
