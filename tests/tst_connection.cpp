// Autoconnect end to end against simulated kits on pseudo-terminals.
#include "app/mainwindow.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

// Runs the window's autoconnect over lists of ports backed by simulated kits, and checks which
// ports are tried, what each kit is asked and how the window looks afterwards. An attempt asks the
// power board for its version, then the TEC, and goes on to the next candidate when one fails. The
// tests end in one of two states, connected or failed, each checked by a shared helper. Signal
// spies and the kits' records show that the steps happened once and in order.
class TestConnection : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    // Each test makes its window over its own ports.
    void cleanup() { dropWindow(); }
    void kitFound();
    void staleBytesBeforeOpenAreNotTheIdentity();
    void noCandidate();
    void firstSilentThenKit();
    void tecSilentStillConnects();
    void versionWithoutSeparatorFails();
    void tecExchangeFailsOnLastCandidate_data();
    void tecExchangeFailsOnLastCandidate();
    void tecExchangeFailsThenNextCandidate();
    void portHeldByAnotherProcess();
    void menuAutoConnectWhileConnectedDoesNothing();
    void greyedControlsDoNothingWhileAttempting_data();
    void greyedControlsDoNothingWhileAttempting();

private:
    // The connected state: autoconnect is greyed so that no second attempt can start from it,
    // while exit and the operator's buttons can be used.
    void verifyConnectedButtons()
    {
        QVERIFY(!w().BtnAutoConnect->isEnabled());
        QVERIFY(w().BtnCloseExit->isEnabled());
        for (QPushButton *b : w().operatorButtons())
            QVERIFY(b->isEnabled());
    }
    // The failed state: exactly one message box, autoconnect offered again, and nothing left
    // behind, neither a running link nor an open port. It counts boxes since the window was made,
    // so it fits a test with a single attempt.
    void verifyFailedAttempt()
    {
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, QString("Error!"));
        QCOMPARE(boxes->boxes[0].text, QString("Could not identify NIVOR-PWR."));
        QVERIFY(w().BtnAutoConnect->isEnabled());
        QVERIFY(!w().BtnSetVB->isEnabled());
        QVERIFY(!window->link().running());
        QCOMPARE(window->link().phase(), LinkPhase::Unconnected);
        QVERIFY(portClosed(*window));
    }
};

void TestConnection::kitFound()
{
    sim::SimKit kit;
    // The first port is no candidate and must be passed over. The lower-case "ni12345" has to
    // match just as upper case would.
    makeWindow({{"/dev/ttyS0", "", ""}, simPort(kit, "ni12345")});
    QSignalSpy phases(&window->link(), &DeviceLink::phaseChanged);
    QSignalSpy power(&window->link(), &DeviceLink::powerVersionFound);
    QSignalSpy tec(&window->link(), &DeviceLink::tecVersionFound);
    QVERIFY(autoconnect());
    // Each phaseChanged signal carries the old phase first and the new one second. Two signals
    // mean that the attempt went straight from Attempting to Connected.
    QCOMPARE(phases.count(), 2);
    QCOMPARE(phases[0][1].value<LinkPhase>(), LinkPhase::Attempting);
    QCOMPARE(phases[1][1].value<LinkPhase>(), LinkPhase::Connected);
    QCOMPARE(power.count(), 1);
    QCOMPARE(power[0][0].toString(), QString("3f9a2c7e"));
    QCOMPARE(tec.count(), 1);
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("b41d08e5"));
    verifyConnectedButtons();
    QVERIFY(window->link().running());
    // The power board is asked first and the TEC second, each once.
    QCOMPARE(texts(kit), (std::vector<std::string>{"PV?", "1:v?"}));
}

void TestConnection::staleBytesBeforeOpenAreNotTheIdentity()
{
    // Bytes the kit sent while nobody had the port open (a freshly opened USB
    // bridge starts empty too).
    sim::SimKit kit;
    // These bytes are sent before the port is opened. If they were kept, "END" would be read as
    // the answer to the version question and the attempt would fail.
    kit.inject("END\nOK\n");
    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
}

void TestConnection::noCandidate()
{
    sim::SimKit kit;
    // Neither port qualifies: NI has to stand at the start, so "XNI999" fails, and an NI in the
    // second field of an entry does not count.
    makeWindow({simPort(kit, "XNI999"), {"/dev/ttyS0", "NI description", "A1B2"}});
    QSignalSpy phases(&window->link(), &DeviceLink::phaseChanged);
    QSignalSpy noConnection(&window->link(), &DeviceLink::noConnection);
    QVERIFY(autoconnect());
    verifyFailedAttempt();
    QCOMPARE(noConnection.count(), 1);
    QCOMPARE(phases.count(), 2);
    QCOMPARE(phases[1][0].value<LinkPhase>(), LinkPhase::Attempting);
    QCOMPARE(phases[1][1].value<LinkPhase>(), LinkPhase::Unconnected);
    QVERIFY(kit.received().empty()); // no port was opened
}

void TestConnection::firstSilentThenKit()
{
    sim::SimKit silent, kit;
    silent.setSilent(sim::Board::Power, true);
    makeWindow({simPort(silent), simPort(kit)});
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(autoconnect());
    // Shows that the silent port was really waited for before the next one was tried.
    QVERIFY(elapsed.elapsed() >= 900);
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
    // One question and no more: the silent port is not asked again, and the TEC is not tried once
    // the power board has failed to answer.
    QCOMPARE(texts(silent), std::vector<std::string>{"PV?"});
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
}

void TestConnection::tecSilentStillConnects()
{
    sim::SimKit kit;
    // A TEC that does not answer is tolerated and its version stays "-?-". A TEC that answers
    // badly makes the candidate fail, as the tests of a failing TEC exchange show.
    kit.setSilent(sim::Board::Tec, true);
    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("-?-"));
}

void TestConnection::versionWithoutSeparatorFails()
{
    sim::SimKit kit;
    // A reply that arrives in time but lacks the separator is refused whole, so its text must not
    // appear as a version.
    kit.overrideReply(sim::Reply::PowerVersion, "3f9a2c7e\n");
    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    verifyFailedAttempt();
    QCOMPARE(w().LblVersionValue->text(), QString("-?-"));
}

void TestConnection::tecExchangeFailsOnLastCandidate_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<QByteArray>("bytes");
    // 0xC3 starts a two-byte UTF-8 character, but a newline follows, so the line cannot be
    // decoded. The reply kind is stored as an int, which Qt Test can hold without a declaration,
    // and cast back in the test.
    QTest::newRow("identity not utf-8") << int(sim::Reply::TecIdentity) << QByteArray("NIVOR-CTL \xC3\n");
    QTest::newRow("version without separator") << int(sim::Reply::TecVersion) << QByteArray("b41d08e5\n");
}

void TestConnection::tecExchangeFailsOnLastCandidate()
{
    QFETCH(int, reply);
    QFETCH(QByteArray, bytes);
    sim::SimKit kit;
    kit.overrideReply(sim::Reply(reply), bytes.toStdString());
    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    verifyFailedAttempt();
    // The power version was shown before the TEC exchange failed, and the failure does not take it
    // back.
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("-?-"));
}

void TestConnection::tecExchangeFailsThenNextCandidate()
{
    sim::SimKit broken, kit;
    // 0xFF cannot occur in UTF-8. With another candidate left, the failure brings up no message
    // box and the search goes on.
    broken.overrideReply(sim::Reply::TecIdentity, "\xFF\n");
    makeWindow({simPort(broken), simPort(kit)});
    QVERIFY(autoconnect());
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
    QCOMPARE(texts(kit), (std::vector<std::string>{"PV?", "1:v?"}));
}

void TestConnection::portHeldByAnotherProcess()
{
    sim::SimKit kit;
    QProcess holder;
    holder.start(HOLDPORT_PATH, {QString::fromStdString(kit.slavePath())});
    QVERIFY(holder.waitForReadyRead(10000));
    // The helper prints "open" once it has the port. Without waiting for that line, the attempt
    // could open the port first.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));

    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    verifyFailedAttempt();
    // Nothing was received, so the attempt failed at opening the port and not at an unanswered
    // question.
    QVERIFY(kit.received().empty());

    // Closing its standard input tells the helper to end. Waiting for it keeps the process from
    // outliving the test.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
}

void TestConnection::menuAutoConnectWhileConnectedDoesNothing()
{
    sim::SimKit kit;
    makeWindow({simPort(kit)});
    QVERIFY(autoconnect());
    verifyConnectedButtons();
    // Unlike the button, the menu entry stays enabled while connected, so triggering it has to be
    // ignored by the code behind it.
    QAction *entry = window->MenuProgram->actions().value(0);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QCOMPARE(window->link().phase(), LinkPhase::Connected);
    QVERIFY(boxes->boxes.isEmpty());
    // A second attempt would have asked for the version again.
    QCOMPARE(countOf(texts(kit), "PV?"), 1);
    QVERIFY(window->link().running());
}

void TestConnection::greyedControlsDoNothingWhileAttempting_data()
{
    QTest::addColumn<bool>("kitFollows");
    QTest::newRow("the kit after a silent port") << true;
    QTest::newRow("a silent port alone") << false;
}

void TestConnection::greyedControlsDoNothingWhileAttempting()
{
    // The window stays live while the attempt waits on a silent port: the
    // operator's clicks and keys reach it at once, and the greyed controls
    // ignore them. A Return pressed then cannot touch the box that follows.
    QFETCH(bool, kitFollows);
    sim::SimKit silent, kit;
    silent.setSilent(sim::Board::Power, true);
    QList<PortEntry> list{simPort(silent)};
    if (kitFollows)
        list.append(simPort(kit));
    makeWindow(list);
    // Mouse events below are sent to the native window, which must be on screen to pass them on to
    // its widgets.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QSignalSpy phases(&window->link(), &DeviceLink::phaseChanged);

    w().BtnAutoConnect->click();
    // Once the question has arrived, the attempt is waiting for an answer, and the clicks below
    // fall within that wait.
    QVERIFY(silent.waitUntil([](const auto &r) { return !r.empty(); }, std::chrono::seconds(10)));
    QCOMPARE(window->link().phase(), LinkPhase::Attempting);
    QVERIFY(!w().BtnAutoConnect->isEnabled());
    QVERIFY(w().BtnCloseExit->isEnabled());
    for (QPushButton *b : w().operatorButtons())
        QVERIFY(!b->isEnabled());

    // Clicking through the window, at each button's centre in window coordinates, takes the path
    // of a real click. Calling click() on the button would skip that delivery.
    QWindow *handle = window->windowHandle();
    for (QPushButton *b : {w().BtnAutoConnect, w().BtnBiasToggle, w().BtnAmpsToggle, w().BtnSetVB, w().BtnNewTemp})
        QTest::mouseClick(handle, Qt::LeftButton, {}, b->mapTo(window.get(), b->rect().center()));
    QTest::keyClick(w().BtnDMToggle, Qt::Key_Space);
    QTest::keyClick(handle, Qt::Key_Return);
    QCOMPARE(window->link().state().queueSize(), std::size_t(0));
    QCOMPARE(window->link().phase(), LinkPhase::Attempting);

    QVERIFY(attemptEnded(*window));
    QCOMPARE(phases.count(), 2); // one attempt, no second one
    QCOMPARE(texts(silent), std::vector<std::string>{"PV?"});
    if (!kitFollows) {
        verifyFailedAttempt();
        return;
    }
    verifyConnectedButtons();
    // Two rounds of PSQ? give a command left over from the clicks time to reach the kit. After
    // that, the loop accepts just the identity questions and PSQ?.
    QVERIFY(waitForRecord(kit, [](const auto &r) { return countOf(textsOf(r), "PSQ?") >= 2; }));
    for (const std::string &line : texts(kit))
        QVERIFY2(line == "PV?" || line == "1:v?" || line == "PSQ?", line.c_str());
    QVERIFY(boxes->boxes.isEmpty());
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
