// The link worker end to end against the simulated kit; the kit's record of
// received commands is the witness.
#include "app/mainwindow.h"
#include "link/openfailure.h"
#include "testsupport.h"

#include <map>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

// Runs a real window and its link worker against a simulated kit, then judges by three witnesses:
// the time-stamped lines the kit received, the texts and button states in the window, and the
// boxes that opened. Each test makes its own kit, connects, and waits on the kit's record or on a
// widget before it checks anything, because the worker runs beside the test. Tests that provoke a
// loss call waitForLoss() first and verifyLostConnection() after it. The kit is a local of the
// test, so it is gone before cleanup() drops the window.
std::vector<sim::ReceivedLine> named(const std::vector<sim::ReceivedLine> &record, const std::string &text)
{
    std::vector<sim::ReceivedLine> out;
    for (const auto &line : record)
        if (line.text == text)
            out.push_back(line);
    return out;
}

// The result is signed and keeps fractions: 100 ms to 350 ms gives 250.0, the reverse gives
// -250.0. A wrong order of events therefore fails a ">=" check instead of passing by its size.
double msBetween(sim::Clock::time_point a, sim::Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

class TestLink : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reportsInTheirOrder();
    void firstExchangeAfterTimerThenPaced();
    void commandsQueuedDuringExchangeGoFirst();
    void exactlyOneLineFeed();
    void exchangeFaults_data();
    void exchangeFaults();
    void missingThirdLineCostsOneTimeout();
    void nothingWrittenWhileBoxOpen();
    void hangUpMidExchange();
    void hangUpMidCommandThenReconnect();
    void spinnerCarriesAcrossConnections();
    void exitMidReadIsQuiet();
    void windowCloseWhileConnectedIsQuiet();
    void connectLoseCyclesLeakNothing();
    void floodIsALostConnection();
    void exitWhileFloodingEnds();

private:
    // qWaitFor() keeps processing events while it polls, so the window can react to the worker
    // during the wait. False means that the link was still running after 10 s.
    bool waitForLoss() { return QTest::qWaitFor([&] { return !window->link().running(); }, 10000); }
    // Call this after waitForLoss(). A failed check returns from this helper only: the test is
    // marked failed, but the caller goes on with its next line.
    void verifyLostConnection()
    {
        // The watcher counts boxes over the whole test, so this fits only the first loss in a
        // test.
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, QString("Error!"));
        QCOMPARE(boxes->boxes[0].text, QString("Connection to device lost. "));
        // The buttons change some time after the link stops running, hence the wait. Once
        // Autoconnect is back, the other buttons are read without waiting.
        QVERIFY(QTest::qWaitFor([&] { return w().BtnAutoConnect->isEnabled(); }, 5000));
        QVERIFY(w().BtnCloseExit->isEnabled());
        for (QPushButton *b : w().operatorButtons())
            QVERIFY(!b->isEnabled());
        QVERIFY(portClosed(*window));
    }
};

void TestLink::init()
{
    makeWindow();
}

void TestLink::cleanup()
{
    dropWindow();
}

void TestLink::reportsInTheirOrder()
{
    // A kit whose set temperature turns unreadable after the first status:
    // the link's reports reach the window in the order things happened, the
    // loss only after the window has drawn what came before the bad value,
    // and the box only once the worker has closed the port.
    sim::SimKit kit;
    const QString lockFile = portLockFilePath(QString::fromStdString(kit.slavePath()));
    QStringList log;
    DeviceLink &link = window->link();
    QSignalSpy phases(&link, &DeviceLink::phaseChanged);
    QObject listener; // its connections end with this test, before the window's end
    connect(&link, &DeviceLink::phaseChanged, &listener,
            [&](LinkPhase, LinkPhase to) { log << QString("phase ") + phaseName(to); });
    connect(&link, &DeviceLink::powerVersionFound, &listener, [&] { log << "power version"; });
    connect(&link, &DeviceLink::tecVersionFound, &listener, [&] { log << "TEC version"; });
    connect(&link, &DeviceLink::statusRead, &listener, [&](const KitSession::Status &status) {
        const QString entry = status.kit ? "status" : "failed status";
        // Several good statuses may arrive before the changed reply takes effect, so equal
        // neighbours are logged once: status, status, failed status becomes two entries. last()
        // needs a non-empty log, which the phase entries before the first status provide.
        if (log.last() != entry)
            log << entry;
        if (status.kit)
            kit.overrideReply(sim::Reply::TecLine, "TEC: OK: -3.00 C: 9 mA: Tset: abc\n");
    });
    bool portClosedAtBox = false;
    QString temperatureAtBox;
    connect(&link, &DeviceLink::connectionLost, &listener, [&] {
        log << "connection lost";
        // An empty path would make the check meaningless, so it counts as "not closed" and fails
        // the test.
        portClosedAtBox = !lockFile.isEmpty() && !QFile::exists(lockFile);
        temperatureAtBox = w().LblCurrentTempValue->text();
    });

    QVERIFY(connectTo(kit));
    QVERIFY(waitForLoss());
    QCOMPARE(log, (QStringList{"phase Attempting", "power version", "TEC version", "phase Connected", "status",
                               "failed status", "phase Lost", "connection lost", "phase Unconnected"}));
    // Attempting, Connected, Lost and Unconnected, one signal for each; the spy counts them
    // independently of the log.
    QCOMPARE(phases.count(), 4);
    QVERIFY(portClosedAtBox);
    QCOMPARE(temperatureAtBox, QString::fromUtf8("-3.00 \u00B0C"));
    QCOMPARE(w().ActivityBlinky->text(), QString("/")); // the failed exchange did not step it
    verifyLostConnection();
}

// The distance from Connected to the first poll and the gaps between polls are measured with the
// kit's clock type. Only lower limits are checked, so a busy machine that stretches a gap does not
// fail the test.
void TestLink::firstExchangeAfterTimerThenPaced()
{
    sim::SimKit kit;
    sim::Clock::time_point connected;
    QObject listener;
    connect(&window->link(), &DeviceLink::phaseChanged, &listener, [&](LinkPhase, LinkPhase to) {
        if (to == LinkPhase::Connected)
            connected = sim::Clock::now();
    });
    QVERIFY(connectTo(kit));
    // Three polls are needed for the two gaps below; polls[2] relies on this wait.
    QVERIFY(waitForRecord(kit, [](const auto &r) { return named(r, "PSQ?").size() >= 3; }, 10000));
    const auto polls = named(kit.received(), "PSQ?");
    QVERIFY(msBetween(connected, polls[0].at) >= 240);
    // One exchange per timer run, not back to back.
    QVERIFY(msBetween(polls[0].at, polls[1].at) >= 400);
    QVERIFY(msBetween(polls[1].at, polls[2].at) >= 400);
    // Any glyph will do: how many exchanges have finished by now depends on timing.
    QVERIFY(QTest::qWaitFor([&] { return w().ActivityBlinky->text() != " "; }, 5000));
    QCOMPARE(w().LblVBiasExpected->text(), QString("/ 28.00"));
    QCOMPARE(w().LblCurrentTempExpected->text(), QString("/ -20.00"));
    // The entry is empty in a new window; the exchange fills it with the same set temperature as
    // the label above.
    QCOMPARE(w().InpNewTemperature->text(), QString("-20.00"));
    QVERIFY(boxes->boxes.isEmpty());
}

// Commands queued while an exchange is under way must all go out before the next poll, in the
// order they were queued.
void TestLink::commandsQueuedDuringExchangeGoFirst()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    // The first status shows the bias supply on and DarkMode off.
    QVERIFY(QTest::qWaitFor([&] { return w().LblBiasState->text() == "ON"; }, 10000));
    // Drops the polls made so far, so that the wait below ends on a new one.
    kit.clearRecord();
    // Slow replies hold that exchange open long enough for three commands to be queued behind it.
    kit.setReplyDelay(300ms);
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PSQ?").empty(); }, 10000));
    // The exchange now waits on its reads; the commands' replies come at once.
    kit.setReplyDelay(0ms);
    // The toggles send the opposite of the state shown: bias ON becomes "PBE 0", DarkMode off
    // becomes "PDM 1". That is why the test waited for a first status.
    window->commands().funToggleBias();
    window->commands().funToggleDarkMode();
    window->link().state().append("PAE 1\n");
    QVERIFY(waitForRecord(kit, [](const auto &r) { return named(r, "PSQ?").size() >= 2; }, 20000));

    const auto record = kit.received();
    std::vector<std::string> order;
    for (const auto &line : record)
        order.push_back(line.text);
    // Starts at the first poll, since the wait above guarantees a second one to close the
    // sequence.
    const auto first = std::find(order.begin(), order.end(), "PSQ?");
    const std::vector<std::string> expected = {"PSQ?", "PBE 0", "PDM 1", "PAE 1", "PSQ?"};
    QCOMPARE(std::vector<std::string>(first, first + 5), expected);
    // Each command has its own wait and drain before the next one.
    const auto index = std::size_t(first - order.begin());
    // With the poll at index 0 the commands are records 1, 2 and 3, and the gaps 1 to 2 and 2 to 3
    // are measured. The gap from the poll to the first command is left out because it contains the
    // rest of the exchange.
    QVERIFY(msBetween(record[index + 1].at, record[index + 2].at) >= 120);
    QVERIFY(msBetween(record[index + 2].at, record[index + 3].at) >= 120);
    QVERIFY(boxes->boxes.isEmpty());
}

// One command is queued without a line feed and one with it; both must reach the kit with exactly
// one. The record's texts carry no line feeds, so the raw bytes are examined.
void TestLink::exactlyOneLineFeed()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    kit.clearRecord();
    window->link().state().append("PBE 1");
    window->link().state().append("PAE 0\n");
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PAE 0").empty(); }, 10000));
    const std::string bytes = kit.receivedBytes();
    // The worker is running during the two appends, so a poll may slip in between the commands.
    // Both sequences are right.
    QVERIFY(bytes.find("PBE 1\nPAE 0\n") != std::string::npos || bytes.find("PBE 1\nPSQ?\nPAE 0\n") != std::string::npos);
    QVERIFY(bytes.find("\n\n") == std::string::npos);
}

// Each row spoils one reply of the first exchange and states whether the link is lost and whether
// the status values were still shown. Rows without a replaced line vary only the number of status
// fields: 12 is accepted, 11 and 14 are not, and 13 is what the other tests use.
void TestLink::exchangeFaults_data()
{
    QTest::addColumn<int>("statusFields");    // pieces the kit's status line has
    QTest::addColumn<QString>("replacedLine"); // reply line sent as `bytes` instead, if any
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<bool>("vbiasShown");      // status line reached the window
    QTest::newRow("12 fields accepted") << 12 << "" << QByteArray() << false << true;
    QTest::newRow("11 fields") << 11 << "" << QByteArray() << true << false;
    QTest::newRow("14 fields") << 14 << "" << QByteArray() << true << false;
    // The last piece begins a three-byte UTF-8 character that the line feed cuts short. The line
    // still has 12 pieces, an accepted number, so the encoding alone is at fault.
    QTest::newRow("status not utf-8")
        << 13 << "status" << QByteArray("1; 2; 3; 4; 5; 6; 7; 8; 9; 10; 11; \xE2\x82\n") << true << false;
    QTest::newRow("status cut") << 13 << "status" << QByteArray("28.00; 28.00; 5.0") << true << false;
    // A byte that is not UTF-8 in the TEC line also keeps the good status line from being shown.
    // In the next two rows the TEC line decodes but has the wrong content, and the status values
    // do appear.
    QTest::newRow("tec not utf-8") << 13 << "tec" << QByteArray("TEC: OK: \xFF: 1: 2: 3\n") << true << false;
    QTest::newRow("tec two pieces") << 13 << "tec" << QByteArray("TEC: OK\n") << true << true;
    QTest::newRow("tec set temp abc") << 13 << "tec" << QByteArray("TEC: OK: -3.00 C: 9 mA: Tset: abc\n") << true << true;
    // The third line is the exception: unreadable bytes there do not cost the connection.
    QTest::newRow("third not utf-8") << 13 << "third" << QByteArray("\xC0\xFF\n") << false << true;
}

void TestLink::exchangeFaults()
{
    QFETCH(int, statusFields);
    QFETCH(QString, replacedLine);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lost);
    QFETCH(bool, vbiasShown);
    const std::map<QString, sim::Reply> lines = {
        {"status", sim::Reply::StatusLine}, {"tec", sim::Reply::TecLine}, {"third", sim::Reply::ThirdLine}};
    sim::SimKit kit;
    // The faults are set before connecting, so the very first exchange meets them and the window
    // still has its start texts for the checks below.
    kit.setStatusFieldCount(statusFields);
    if (!replacedLine.isEmpty())
        kit.overrideReply(lines.at(replacedLine), bytes.toStdString());
    QVERIFY(connectTo(kit));

    if (!lost) {
        // The spinner starts blank and shows "/" after its first step, so this waits for one
        // completed exchange.
        QVERIFY(QTest::qWaitFor([&] { return w().ActivityBlinky->text() == "/"; }, 10000));
        QCOMPARE(w().AutoModeIndicator->text(), QString(" "));
        QVERIFY(boxes->boxes.isEmpty());
        QVERIFY(window->link().running());
        return;
    }
    QVERIFY(waitForLoss());
    verifyLostConnection();
    // Compares two truths: the value has left its "-?-" placeholder exactly when the row says the
    // status line got through.
    QCOMPARE(w().LblVBiasValue->text() != "-?-", vbiasShown);
    QCOMPARE(w().LblTempOKValue->text(), QString("-?-"));
    QCOMPARE(w().ActivityBlinky->text(), QString(" "));
}

// Without a third line the exchange still succeeds but is held up by a read that runs out. The 900
// ms are counted from the moment the kit received the poll.
void TestLink::missingThirdLineCostsOneTimeout()
{
    sim::SimKit kit;
    // An empty replacement makes the kit send nothing for this line.
    kit.overrideReply(sim::Reply::ThirdLine, "");
    QVERIFY(connectTo(kit));
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PSQ?").empty(); }, 10000));
    const auto asked = named(kit.received(), "PSQ?")[0].at;
    QVERIFY(QTest::qWaitFor([&] { return w().ActivityBlinky->text() == "/"; }, 10000));
    QVERIFY(msBetween(asked, sim::Clock::now()) >= 900);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestLink::nothingWrittenWhileBoxOpen()
{
    sim::SimKit kit;
    kit.setStatusFieldCount(11);
    std::size_t before = 0, after = 0;
    bool requested = false;
    // Runs while the error box is open. The queued command gives the worker something it could
    // wrongly send.
    boxes->whileOpen = [&] {
        window->link().state().append("PBE 1\n");
        before = kit.received().size();
        QTest::qWait(1200); // the timer runs twice meanwhile; the worker must stay still
        after = kit.received().size();
        requested = window->link().state().updateflag;
    };
    QVERIFY(connectTo(kit));
    QVERIFY(waitForLoss());
    QCOMPARE(after, before);
    // Shows that the timer's request was left untouched, and also that the callback ran: without
    // it, before and after would both be 0 and compare equal.
    QVERIFY(requested);
    verifyLostConnection();
    QCOMPARE(window->link().state().queueSize(), std::size_t(1)); // kept for the next connection
}

void TestLink::hangUpMidExchange()
{
    sim::SimKit kit;
    kit.hangUpOnCommand("PSQ?");
    QVERIFY(connectTo(kit));
    QVERIFY(waitForLoss());
    verifyLostConnection();
    // Confirms that the loss came from the kit hanging up and not from some other failure.
    QVERIFY(kit.hungUp());
}

// The command being sent when the port fails is dropped, not repeated; those queued behind it
// survive and go to the next kit.
void TestLink::hangUpMidCommandThenReconnect()
{
    sim::SimKit first;
    first.hangUpOnCommand("PBE");
    QVERIFY(connectTo(first));
    window->link().state().append("PBE 1\n");
    window->link().state().append("PAE 1\n");
    window->link().state().append("PDM 1\n");
    QVERIFY(waitForLoss());
    verifyLostConnection();
    // The first kit hangs up before it records the line, so the command is found in neither
    // record.
    QCOMPARE(countOf(texts(first), "PBE 1"), 0);

    // The timer's last run leaves an update requested for the next link.
    QVERIFY(QTest::qWaitFor([&] { return window->link().state().updateflag.load(); }, 5000));
    sim::SimKit second;
    QVERIFY(connectTo(second));
    QVERIFY(waitForRecord(second, [](const auto &r) { return r.size() >= 5; }));
    const auto got = texts(second);
    // The version queries come first on a new connection, then the two leftover commands in their
    // old order, and only then the poll.
    QCOMPARE(std::vector<std::string>(got.begin(), got.begin() + 5),
             (std::vector<std::string>{"PV?", "1:v?", "PAE 1", "PDM 1", "PSQ?"}));
    QCOMPARE(countOf(got, "PBE 1"), 0);
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestLink::spinnerCarriesAcrossConnections()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    QVERIFY(QTest::qWaitFor([&] { return w().ActivityBlinky->text() == "\\"; }, 10000));
    // Polls are spaced well apart, which leaves time to spoil the next status before the spinner
    // moves on.
    kit.setStatusFieldCount(14);
    QVERIFY(waitForLoss());
    verifyLostConnection();
    const QString last = w().LblVBiasValue->text();
    // A loss leaves the last values on show; they do not fall back to "-?-".
    QVERIFY(last != "-?-");
    QCOMPARE(w().ActivityBlinky->text(), QString("\\"));

    kit.setStatusFieldCount(13);
    QVERIFY(connectTo(kit));
    // The spinner goes on from the glyph it stopped at.
    QVERIFY(QTest::qWaitFor([&] { return w().ActivityBlinky->text() == "|"; }, 10000));
}

void TestLink::exitMidReadIsQuiet()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    // Only after connecting, since the version queries need answers. From here the worker's read
    // of the poll's reply stays unanswered.
    kit.setSilent(sim::Board::Power, true);
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PSQ?").empty(); }, 10000));
    int ended = 0;
    // Counts the request to end the main loop instead of ending one, so the test can go on after
    // Exit.
    window->setEndMainLoop([&] { ++ended; });
    w().BtnCloseExit->click();
    QCOMPARE(ended, 1);
    window->link().shutdown();
    QVERIFY(!window->link().running());
    QVERIFY(window->link().workerFinished());
    // Gives late signals from the worker time to be delivered; a box they opened would be seen
    // below.
    QTest::qWait(50);
    QVERIFY(boxes->boxes.isEmpty());
    QVERIFY(!w().BtnAutoConnect->isEnabled()); // no button change
}

void TestLink::windowCloseWhileConnectedIsQuiet()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PSQ?").empty(); }, 10000));
    window->close();
    // Destroys the window while the worker still has a connection. w() must not be used after
    // this; the box watcher belongs to the fixture and lives on.
    window.reset();
    QTest::qWait(50);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestLink::connectLoseCyclesLeakNothing()
{
    sim::SimKit kit;
    auto cycle = [&] {
        kit.setStatusFieldCount(13);
        QVERIFY(connectTo(kit));
        // The status turns bad only after connecting, so each cycle passes through Connected
        // before the loss.
        kit.setStatusFieldCount(11);
        QVERIFY(waitForLoss());
    };
    // A worker that has reported its loss is still returning for a moment;
    // its thread and event dispatcher go with it.
    auto workerGone = [&] { return QTest::qWaitFor([&] { return window->link().workerFinished(); }, 5000); };
    cycle(); // warm up Qt's own threads and files
    QVERIFY(workerGone());
    // Taken once the warm-up worker has gone; otherwise its thread and descriptors would raise the
    // baseline and could hide a leak.
    const int threads = entriesIn("/proc/self/task"), files = entriesIn("/proc/self/fd");
    for (int i = 0; i < 20; ++i)
        cycle();
    QVERIFY(workerGone());
    // Threads may be fewer than at the start, as idle ones can end, while open files must match
    // exactly.
    QVERIFY(QTest::qWaitFor([&] { return entriesIn("/proc/self/task") <= threads; }, 5000));
    QCOMPARE(entriesIn("/proc/self/fd"), files);
    // One box from the warm-up cycle and 20 from the loop.
    QCOMPARE(boxes->boxes.size(), 21);
}

void TestLink::floodIsALostConnection()
{
    // A broken device that sends "OK" lines without end: no drain can empty
    // the input, so the link counts as lost like on any port failure.
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PSQ?").empty(); }, 10000));
    kit.flood("OK\n");
    QVERIFY(waitForLoss());
    verifyLostConnection();
}

void TestLink::exitWhileFloodingEnds()
{
    // Exit while the worker drains the replies to a command and lines keep
    // coming: the worker must see kill all the same.
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    window->link().state().append("PBE 1\n");
    QVERIFY(waitForRecord(kit, [](const auto &r) { return !named(r, "PBE 1").empty(); }, 10000));
    kit.flood("OK\n");
    // Exit must not be clicked before the flood has really begun.
    QVERIFY(QTest::qWaitFor([&] { return kit.floodedBytes() > 0; }, 10000));
    int ended = 0;
    window->setEndMainLoop([&] { ++ended; });
    w().BtnCloseExit->click();
    QCOMPARE(ended, 1);
    // Waits before shutdown() is called, so it is the Exit click alone that ends the worker.
    QVERIFY(QTest::qWaitFor([&] { return window->link().workerFinished(); }, 10000));
    window->link().shutdown();
    QVERIFY(window->link().workerFinished());
}

QTEST_MAIN(TestLink)
#include "tst_link.moc"
