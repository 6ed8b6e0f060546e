// Line I/O against the simulated kit on a pty: the stop flag ends every read
// at once, a device that floods the port cannot hold a read or a drain or
// make the port's buffer grow, and leftovers that trickle in are discarded
// until the port is quiet.
#include "link/lineport.h"
#include "sim/simkit.h"

#include <QThread>
#include <QtTest>
#include <functional>
#include <future>
#include <thread>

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
    void discardsWhatTricklesInUntilQuiet();
};

enum class Read { Line, Drain, UntilQuiet };
Q_DECLARE_METATYPE(Read)

namespace {

// One of the reads; false when it failed.
bool read(LinePort &port, Read how)
{
    switch (how) {
    case Read::Line: return port.readLine().has_value();
    case Read::Drain: return port.drain();
    case Read::UntilQuiet: return port.discardUntilQuiet(50);
    }
    return false;
}

} // namespace

void TestLinePort::stopEndsEveryRead_data()
{
    QTest::addColumn<Read>("how");
    QTest::newRow("readLine") << Read::Line;
    QTest::newRow("drain") << Read::Drain;
    QTest::newRow("discard until quiet") << Read::UntilQuiet;
}

void TestLinePort::stopEndsEveryRead()
{
    // Complete lines are waiting: a read must still look at the flag first.
    QFETCH(Read, how);
    sim::SimKit kit;
    std::atomic_bool stop{false};
    LinePort port;
    port.setStopFlag(&stop);
    QVERIFY(port.open(pathOf(kit)));
    kit.inject("OK\nOK\n");
    QVERIFY(QTest::qWaitFor([&] { return port.bytesWaiting().value_or(0) == 6; }));
    stop = true;
    QVERIFY(!read(port, how));
}

void TestLinePort::floodFailsWithinBound_data()
{
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<Read>("how");
    QTest::newRow("drain, lines") << QByteArray("OK\n") << Read::Drain;
    QTest::newRow("drain, endless line") << QByteArray("x") << Read::Drain;
    QTest::newRow("readLine, endless line") << QByteArray("x") << Read::Line;
    QTest::newRow("discard until quiet, lines") << QByteArray("OK\n") << Read::UntilQuiet;
}

void TestLinePort::floodFailsWithinBound()
{
    // The port lives on a thread of its own, as on the link worker, so that
    // a read that never ends can be waited for with a bound.
    QFETCH(QByteArray, flood);
    QFETCH(Read, how);
    sim::SimKit kit;
    std::promise<Outcome> result;
    auto outcome = result.get_future();
    kit.flood(flood.toStdString());
    std::unique_ptr<QThread> reader(QThread::create([&] {
        LinePort port;
        Outcome o;
        // The open drops what came before it; start once the flood arrives.
        if (port.open(pathOf(kit)) && port.port().waitForReadyRead(5000)) {
            o.failed = !read(port, how);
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

// The rest of a reply that still comes in at a slow UART's pace after the
// port was opened (or after a failed exchange) is dropped, and the next
// line read is the kit's next answer, whole.
void TestLinePort::discardsWhatTricklesInUntilQuiet()
{
    sim::SimKit kit;
    LinePort port;
    QVERIFY(port.open(pathOf(kit)));
    kit.setBaud(9600); // 16 bytes every 17 ms: about 0.3 s for these
    std::thread trickle([&kit] { kit.inject("12.5; 5.00; " + std::string(300, '9')); });
    QVERIFY(QTest::qWaitFor([&] { return port.bytesWaiting().value_or(0) > 0; }));
    QVERIFY(port.discardUntilQuiet(50));
    trickle.join();
    QCOMPARE(port.bytesWaiting(), std::optional<qint64>(0));
    kit.setBaud(0);
    kit.inject("OK\n");
    QCOMPARE(port.readLine(), std::optional<QByteArray>("OK\n"));
}

QTEST_GUILESS_MAIN(TestLinePort)
#include "tst_lineport.moc"
