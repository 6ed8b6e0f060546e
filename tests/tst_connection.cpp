// Autoconnect end to end against simulated kits on pseudo-terminals.
#include "mainwindow.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <thread>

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
    void inputDuringAttemptIsDropped();
    void enterDuringFailedAttemptLeavesTheBox();

private:
    void verifyConnectedButtons()
    {
        QVERIFY(!w().BtnAutoConnect->isEnabled());
        QVERIFY(w().BtnCloseExit->isEnabled());
        for (QPushButton *b : w().operatorButtons())
            QVERIFY(b->isEnabled());
    }
    void verifyFailedAttempt()
    {
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].title, QString("Error!"));
        QCOMPARE(boxes->boxes[0].text, QString("Could not identify NIVOR-PWR."));
        QVERIFY(w().BtnAutoConnect->isEnabled());
        QVERIFY(!w().BtnSetVB->isEnabled());
        QVERIFY(!window->link().running());
        QVERIFY(!window->link().ser().isOpen());
        QVERIFY(!window->link().state().kill);
    }

    // The operator's input made while the attempt waits on the silent kit:
    // like the window system's, it waits in the GUI thread's queue and is
    // delivered when the GUI thread next serves its events. The returned
    // flag tells whether it was queued before the attempt went on to the
    // next candidate.
    std::thread queueDuringAttempt(const sim::SimKit &silent, const sim::SimKit *next, bool &inTime,
                                   std::function<void()> input)
    {
        return std::thread([this, &silent, next, &inTime, input = std::move(input)] {
            if (!silent.waitUntil([](const auto &r) { return !r.empty(); }, std::chrono::seconds(10)))
                return;
            QMetaObject::invokeMethod(window.get(), input, Qt::QueuedConnection);
            inTime = !next || next->received().empty();
        });
    }
};

void TestConnection::kitFound()
{
    sim::SimKit kit;
    makeWindow({{"/dev/ttyS0", "", ""}, simPort(kit, "ni12345")});
    w().BtnAutoConnect->click();
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("b41d08e5"));
    verifyConnectedButtons();
    QVERIFY(window->link().running());
    QCOMPARE(texts(kit), (std::vector<std::string>{"PV?", "1:v?"}));
}

void TestConnection::staleBytesBeforeOpenAreNotTheIdentity()
{
    // Bytes the kit sent while nobody had the port open (a freshly opened USB
    // bridge starts empty too).
    sim::SimKit kit;
    kit.inject("END\nOK\n");
    makeWindow({simPort(kit)});
    w().BtnAutoConnect->click();
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
}

void TestConnection::noCandidate()
{
    sim::SimKit kit;
    makeWindow({simPort(kit, "XNI999"), {"/dev/ttyS0", "NI description", "A1B2"}});
    w().BtnAutoConnect->click();
    verifyFailedAttempt();
    QVERIFY(kit.received().empty()); // no port was opened
}

void TestConnection::firstSilentThenKit()
{
    sim::SimKit silent, kit;
    silent.setSilent(sim::Board::Power, true);
    makeWindow({simPort(silent), simPort(kit)});
    QElapsedTimer elapsed;
    elapsed.start();
    w().BtnAutoConnect->click();
    QVERIFY(elapsed.elapsed() >= 900);
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
    QCOMPARE(texts(silent), std::vector<std::string>{"PV?"});
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
}

void TestConnection::tecSilentStillConnects()
{
    sim::SimKit kit;
    kit.setSilent(sim::Board::Tec, true);
    makeWindow({simPort(kit)});
    w().BtnAutoConnect->click();
    QVERIFY(boxes->boxes.isEmpty());
    verifyConnectedButtons();
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("-?-"));
}

void TestConnection::versionWithoutSeparatorFails()
{
    sim::SimKit kit;
    kit.overrideReply(sim::Reply::PowerVersion, "3f9a2c7e\n");
    makeWindow({simPort(kit)});
    w().BtnAutoConnect->click();
    verifyFailedAttempt();
    QCOMPARE(w().LblVersionValue->text(), QString("-?-"));
}

void TestConnection::tecExchangeFailsOnLastCandidate_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<QByteArray>("bytes");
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
    w().BtnAutoConnect->click();
    verifyFailedAttempt();
    QCOMPARE(w().LblVersionValue->text(), QString("3f9a2c7e"));
    QCOMPARE(w().LblVersionTEC->text(), QString("-?-"));
}

void TestConnection::tecExchangeFailsThenNextCandidate()
{
    sim::SimKit broken, kit;
    broken.overrideReply(sim::Reply::TecIdentity, "\xFF\n");
    makeWindow({simPort(broken), simPort(kit)});
    w().BtnAutoConnect->click();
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
    QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));

    makeWindow({simPort(kit)});
    w().BtnAutoConnect->click();
    verifyFailedAttempt();
    QVERIFY(kit.received().empty());

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
}

void TestConnection::menuAutoConnectWhileConnectedDoesNothing()
{
    sim::SimKit kit;
    makeWindow({simPort(kit)});
    w().BtnAutoConnect->click();
    verifyConnectedButtons();
    QAction *entry = window->MenuProgram->actions().value(0);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(countOf(texts(kit), "PV?"), 1);
    QVERIFY(window->link().running());
}

void TestConnection::inputDuringAttemptIsDropped()
{
    // Clicks and keys that the operator makes while the attempt blocks the
    // window: on the greyed toggles, and on the menu bar followed by a click
    // where the Program menu's "Exit" then shows. Like the window system's
    // input they wait in the GUI thread's queue until the attempt lets go.
    sim::SimKit silent, kit;
    silent.setSilent(sim::Board::Power, true);
    makeWindow({simPort(silent), simPort(kit)});
    int ended = 0;
    window->setEndMainLoop([&] { ++ended; });
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QWindow *handle = window->windowHandle();
    const QPoint program = window->mbar->mapTo(window.get(),
        window->mbar->actionGeometry(window->MenuProgram->menuAction()).center());
    QTest::mouseClick(handle, Qt::LeftButton, {}, program);
    QVERIFY(QTest::qWaitFor([&] { return window->MenuProgram->isVisible(); }));
    QAction *exitEntry = window->MenuProgram->actions().last();
    const QPoint exitAt = window->mapFromGlobal(
        window->MenuProgram->mapToGlobal(window->MenuProgram->actionGeometry(exitEntry).center()));
    window->MenuProgram->hide();
    const QPoint bias = w().BtnBiasToggle->mapTo(window.get(), w().BtnBiasToggle->rect().center());
    const QPoint amps = w().BtnAmpsToggle->mapTo(window.get(), w().BtnAmpsToggle->rect().center());

    bool duringAttempt = false;
    std::thread user = queueDuringAttempt(silent, &kit, duringAttempt, [&] {
        QTest::mouseClick(handle, Qt::LeftButton, {}, bias);
        QTest::mouseClick(handle, Qt::LeftButton, {}, amps);
        QTest::keyClick(w().BtnDMToggle, Qt::Key_Space);
        QTest::mouseClick(handle, Qt::LeftButton, {}, program);
        QTest::mouseClick(handle, Qt::LeftButton, {}, exitAt);
    });
    w().BtnAutoConnect->click();
    user.join();
    QVERIFY(duringAttempt);
    verifyConnectedButtons();

    QVERIFY(QTest::qWaitFor([&] { return countOf(texts(kit), "PSQ?") >= 2 || ended; }, 10000));
    QCOMPARE(ended, 0);
    QVERIFY(!window->MenuProgram->isVisible());
    for (const std::string &line : texts(kit))
        QVERIFY2(line == "PV?" || line == "1:v?" || line == "PSQ?", line.c_str());
    QVERIFY(boxes->boxes.isEmpty());
}

void TestConnection::enterDuringFailedAttemptLeavesTheBox()
{
    // An Enter pressed while the attempt blocks the window reaches whatever
    // has the focus when it is delivered; it must not close the box that
    // tells the operator no kit was found.
    sim::SimKit silent;
    silent.setSilent(sim::Board::Power, true);
    makeWindow({simPort(silent)});
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    bool delivered = false, closedTheBox = false, inTime = false;
    std::thread user = queueDuringAttempt(silent, nullptr, inTime, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            QTest::keyClick(box, Qt::Key_Return);
            closedTheBox = !box->isVisible();
        } else {
            QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        }
        delivered = true;
    });
    boxes->whileOpen = [&] { QVERIFY(QTest::qWaitFor([&] { return delivered; })); };
    w().BtnAutoConnect->click();
    user.join();
    QVERIFY(inTime);
    QVERIFY(delivered);
    QVERIFY(!closedTheBox);
    verifyFailedAttempt();
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
