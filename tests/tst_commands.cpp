// Operator commands reaching the simulated kit and showing in its next status.
#include "app/mainwindow.h"
#include "testsupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Drives the main window's entries and buttons against a simulated kit, then checks the lines the
// kit received and the labels its status leads to. Before each test a fresh window connects, waits
// until bias shows ON and clears the kit's record, so counts of sent lines start from the test's
// own actions. The kit itself is shared by all the tests.
class TestCommands : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    void init()
    {
        makeWindow();
        QVERIFY(connectTo(kit));
        QVERIFY(QTest::qWaitFor([&] { return w().LblBiasState->text() == "ON"; }, 10000));
        kit.clearRecord();
    }
    void cleanup() { dropWindow(); }
    void newVBiasWithDecimalComma();
    void newTemperatureClamped();
    void toggleBiasFollowsLabel();
    void refusedEntrySendsNothing();

private:
    sim::SimKit kit;
};

void TestCommands::newVBiasWithDecimalComma()
{
    w().InpNewVB->clear();
    QTest::keyClicks(w().InpNewVB, "28,5");
    w().BtnSetVB->click();
    QVERIFY(waitForRecord(kit, [](const auto &r) { return countOf(textsOf(r), "PVB 28.5") == 1; }));
    const std::string bytes = kit.receivedBytes();
    QVERIFY(bytes.find("PVB 28.5\n") != std::string::npos);
    QVERIFY(QTest::qWaitFor([&] { return w().LblVBiasExpected->text() == "/ 28.50"; }, 10000));
    QCOMPARE(w().InpNewVB->text(), QString("28,5"));
}

void TestCommands::newTemperatureClamped()
{
    // The value is limited before it is sent: 31 goes out as 30.0, while the entry keeps what was
    // typed.
    w().InpNewTemperature->setText("31");
    w().BtnNewTemp->click();
    QVERIFY(QTest::qWaitFor([&] { return w().LblCurrentTempExpected->text() == "/ 30.00"; }, 10000));
    QCOMPARE(countOf(texts(kit), "1:ST 30.0"), 1);
    QCOMPARE(w().InpNewTemperature->text(), QString("31"));
}

void TestCommands::toggleBiasFollowsLabel()
{
    w().BtnBiasToggle->click();
    QVERIFY(QTest::qWaitFor([&] { return w().LblBiasState->text() == "OFF"; }, 10000));
    QCOMPARE(countOf(texts(kit), "PBE 0"), 1);
    // The second click must send the opposite command, and it brings the shared kit back to the ON
    // that init waits for.
    w().BtnBiasToggle->click();
    QVERIFY(QTest::qWaitFor([&] { return w().LblBiasState->text() == "ON"; }, 10000));
    QCOMPARE(countOf(texts(kit), "PBE 1"), 1);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestCommands::refusedEntrySendsNothing()
{
    w().InpNewVB->setText("28.5V");
    w().BtnSetVB->click();
    // Looks at the link's queue right after the click, so a command still waiting to be sent would
    // show too.
    QCOMPARE(window->link().state().queueSize(), std::size_t(0));
    QVERIFY(boxes->boxes.isEmpty());
    QCOMPARE(w().InpNewVB->text(), QString("28.5V"));
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
