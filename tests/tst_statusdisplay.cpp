// Showing a quick status: order, polarities, partial failure, the spinner.
#include "link/kitstatus.h"
#include "link/protocol.h"
#include "panel/statusdisplay.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Sends the line through parseStatusLine and then puts in the TEC text as given, so a test can
// pair a good line with a broken TEC reply. The line must be one the parser accepts, since the
// result is dereferenced.
QuickStatus status(const QByteArray &line, const QString &tec)
{
    auto s = parseStatusLine(line);
    Q_ASSERT(s);
    s->TECStatus = tec;
    return *s;
}

// The widgets the status display writes, on a plain window: no menus, no
// link, no port.
struct DisplayPanel : QWidget {
    PanelWidgets w;
    // Declared after w because it is constructed from it. The widgets do not exist yet at that
    // moment; the constructor body creates them.
    StatusDisplay display{w};

    DisplayPanel()
    {
        auto *layout = new QVBoxLayout(this);
        // Goes through the addresses of the pointers, so the loop can fill in w itself. A label
        // that a test reads must be in this list, or w holds no widget for it.
        for (QLabel **label : {&w.LblVBiasValue, &w.LblVBiasExpected, &w.LblBiasState, &w.LblAmpsState,
                               &w.LblVApValue, &w.LblVApExpected, &w.LblVAnValue, &w.LblVAnExpected, &w.LblDMState,
                               &w.AutoModeIndicator, &w.LblCurrentTempValue, &w.LblCurrentTempExpected,
                               &w.LblCurrentValue, &w.LblTempOKValue, &w.LblLowPowerValue, &w.LblLowPowerInfo,
                               &w.ActivityBlinky}) {
            *label = new QLabel(this);
            layout->addWidget(*label);
        }
        // Both entries start empty, the state in which the display fills in the kit's set points.
        // As children of the window they are deleted with it.
        for (QLineEdit **entry : {&w.InpNewVB, &w.InpNewTemperature}) {
            *entry = new QLineEdit(this);
            layout->addWidget(*entry);
        }
    }
    bool funShowQuickStatus(const QuickStatus &status) { return display.funShowQuickStatus(status); }
    // The way the window shows a status the link has parsed whole.
    bool showTyped(const QuickStatus &status)
    {
        // A status that cannot be read whole gives false here before the display is touched. The
        // untyped way can write some widgets and then fail, as partialFailure shows.
        const auto kit = readKitStatus(status);
        return kit && display.funShowQuickStatus(*kit);
    }
    void funStepBlinky() { display.funStepBlinky(); }
};

// Six numbers, measured and expected in turn for VBias, VAp and VAn, then seven words. Of the
// words the first two are bias and amps, the third low power, the fifth dark mode and the seventh
// auto mode.
const QByteArray kLine = "28.49; 28.00; 4.98; 5.00; -4.99; -5.00; Yes; Yes; No; Yes; No; No; No\n";
// Split at the colons this gives six pieces: the third holds the measured temperature, the fourth
// the current and the sixth the set temperature. The units are not part of the values.
const QString kTec = "TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C\n";

} // namespace

class TestStatusDisplay : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test row, and some tests call it again for a fresh panel
    // within a row. w points into the panel, so it must be set anew whenever the panel is
    // replaced.
    void init() { window = std::make_unique<DisplayPanel>(); w = &window->w; }
    void cleanup() { window.reset(); }
    void showsAllFields();
    void switchWords_data();
    void switchWords();
    void setTemperatureText_data();
    void setTemperatureText();
    void entriesFilledOnlyWhenEmpty();
    void focusedEntryNotFilled_data();
    void focusedEntryNotFilled();
    void partialFailure_data();
    void partialFailure();
    void spinnerSteps();

private:
    std::unique_ptr<DisplayPanel> window;
    PanelWidgets *w = nullptr;
};

void TestStatusDisplay::showsAllFields()
{
    QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
    QCOMPARE(w->LblVBiasValue->text(), QString("28.49"));
    QCOMPARE(w->LblVBiasExpected->text(), QString("/ 28.00"));
    QCOMPARE(w->InpNewVB->text(), QString("28.00"));
    QCOMPARE(w->LblBiasState->text(), QString("ON"));
    QCOMPARE(w->LblAmpsState->text(), QString("ON"));
    QCOMPARE(w->LblVApValue->text(), QString("4.98"));
    QCOMPARE(w->LblVApExpected->text(), QString("/ 5.00"));
    QCOMPARE(w->LblVAnValue->text(), QString("-4.99"));
    QCOMPARE(w->LblVAnExpected->text(), QString("/ -5.00"));
    QCOMPARE(w->LblDMState->text(), QString("OFF"));
    // Auto mode off is shown as one blank, not as an empty text.
    QCOMPARE(w->AutoModeIndicator->text(), QString(" "));
    QCOMPARE(w->LblCurrentTempValue->text(), QString::fromUtf8("-20.13 \u00B0C"));
    // The label rounds the kit's -20.000 to two decimals, while the entry keeps the word as it
    // came.
    QCOMPARE(w->LblCurrentTempExpected->text(), QString("/ -20.00"));
    QCOMPARE(w->InpNewTemperature->text(), QString("-20.000"));
    QCOMPARE(w->LblCurrentValue->text(), QString("512"));
    QCOMPARE(w->LblTempOKValue->text(), QString("Yes"));
    QCOMPARE(w->LblLowPowerValue->text(), QString("Full Power"));
    QCOMPARE(w->LblLowPowerInfo->text(), QString(""));
}

// The words do not share one polarity. Bias, amps and low power are on only for exactly "Yes";
// dark mode and auto mode are on for a word other than exactly "No". A line of 12 fields has no
// auto mode word, and that shows as off.
void TestStatusDisplay::switchWords_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("shown"); // bias, amps, dark mode, auto mode, power, info
    const QByteArray head = "1; 2; 3; 4; 5; 6; ";
    QTest::newRow("12 fields: auto mode blank")
        << head + "Yes; Yes; No; No; No; No\n" << QStringList{"ON", "ON", "OFF", " ", "Full Power", ""};
    QTest::newRow("auto mode Yes, dark mode No")
        << head + "No; No; Yes; No; No; No; Yes\n" << QStringList{"OFF", "OFF", "OFF", "in 'Auto'-mode", "USB", "Limited TEC power"};
    QTest::newRow("dark mode Yes, auto mode No")
        << head + "No; No; No; No; Yes; No; No\n" << QStringList{"OFF", "OFF", "ON", " ", "Full Power", ""};
    // Neither "yes" nor the second word with its extra blank equals "Yes", so bias, amps and low
    // power read as off. "no" does not equal "No", so dark mode and auto mode read as on.
    QTest::newRow("small letters and blanks")
        << head + "yes;  Yes; yes; No; no; No; no\n" << QStringList{"OFF", "OFF", "ON", "in 'Auto'-mode", "Full Power", ""};
    QTest::newRow("empty dark mode")
        << head + "Yes; Yes; No; No; ; No; No" << QStringList{"ON", "ON", "ON", " ", "Full Power", ""};
}

void TestStatusDisplay::switchWords()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, shown);
    for (const bool typed : {false, true}) {
        // A fresh panel for the second way, so that it cannot pass on texts the first one left
        // behind.
        init();
        QVERIFY(typed ? window->showTyped(status(line, kTec)) : window->funShowQuickStatus(status(line, kTec)));
        const QStringList got = {w->LblBiasState->text(), w->LblAmpsState->text(), w->LblDMState->text(),
                                 w->AutoModeIndicator->text(), w->LblLowPowerValue->text(), w->LblLowPowerInfo->text()};
        QCOMPARE(got, shown);
        // The states the display reports must agree with the words it shows; the first three
        // expected texts are bias, amps and dark mode.
        const SwitchStates switches = window->display.switches();
        QCOMPARE((QStringList{switches.bias ? "ON" : "OFF", switches.amps ? "ON" : "OFF",
                              switches.darkMode ? "ON" : "OFF"}), shown.mid(0, 3));
    }
}

// The word is the kit's text and the label shows it as a number with two decimals. A minus sign
// survives rounding to zero and stays on infinity, but is dropped from nan.
void TestStatusDisplay::setTemperatureText_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("shown");
    QTest::newRow("-20.000") << "-20.000" << "/ -20.00";
    QTest::newRow("-0.001") << "-0.001" << "/ -0.00";
    QTest::newRow("-0") << "-0" << "/ -0.00";
    // 0.125 and 0.375 are exact in binary, so both are true ties and go to the even last digit:
    // 0.12 and 0.38.
    QTest::newRow("0.125 ties to even") << "0.125" << "/ 0.12";
    QTest::newRow("0.375") << "0.375" << "/ 0.38";
    // The double nearest to 2.675 is slightly smaller than 2.675, so this is no tie and rounds
    // down.
    QTest::newRow("2.675 lies below") << "2.675" << "/ 2.67";
    QTest::newRow("1e20") << "1e20" << "/ 100000000000000000000.00";
    QTest::newRow("inf") << "inf" << "/ inf";
    QTest::newRow("-Infinity") << "-Infinity" << "/ -inf";
    QTest::newRow("NaN") << "NaN" << "/ nan";
    QTest::newRow("-nan") << "-nan" << "/ nan";
}

void TestStatusDisplay::setTemperatureText()
{
    QFETCH(QString, word);
    QFETCH(QString, shown);
    for (const bool typed : {false, true}) {
        init();
        // The word is the sixth piece between the colons, the place of the set temperature.
        const QuickStatus s = status(kLine, "a: b: 1: 2: c: " + word + "\n");
        QVERIFY(typed ? window->showTyped(s) : window->funShowQuickStatus(s));
        QCOMPARE(w->LblCurrentTempExpected->text(), shown);
        QCOMPARE(w->InpNewTemperature->text(), word);
    }
}

void TestStatusDisplay::entriesFilledOnlyWhenEmpty()
{
    // A single blank already counts as text, so the entry is left alone.
    w->InpNewVB->setText(" ");
    w->InpNewTemperature->setText("2");
    QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
    QCOMPARE(w->InpNewVB->text(), QString(" "));
    QCOMPARE(w->InpNewTemperature->text(), QString("2"));
    w->InpNewVB->clear();
    QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
    QCOMPARE(w->InpNewVB->text(), QString("28.00"));
}

void TestStatusDisplay::focusedEntryNotFilled_data()
{
    QTest::addColumn<bool>("temperatureEntry");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("filled");
    QTest::newRow("VBias, operator typing") << false << true << "";
    QTest::newRow("VBias, left empty") << false << false << "28.00";
    QTest::newRow("temperature, operator typing") << true << true << "";
    QTest::newRow("temperature, left empty") << true << false << "-20.000";
}

void TestStatusDisplay::focusedEntryNotFilled()
{
    // An operator who empties an entry and pauses before typing the new
    // value must not get the kit's set point in front of it.
    QFETCH(bool, temperatureEntry);
    QFETCH(bool, focused);
    QFETCH(QString, filled);
    QLineEdit *entry = temperatureEntry ? w->InpNewTemperature : w->InpNewVB;
    // In the unfocused rows the focus goes to the other entry, so that the one under test surely
    // does not have it.
    QLineEdit *other = temperatureEntry ? w->InpNewVB : w->InpNewTemperature;
    window->show();
    window->activateWindow();
    // A widget has keyboard focus only in an active window, so the wait for hasFocus below could
    // not succeed without this one.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    (focused ? entry : other)->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return (focused ? entry : other)->hasFocus(); }));

    QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
    QCOMPARE(entry->text(), filled);
    if (focused) {
        QTest::keyClicks(entry, "30");
        // The entry is no longer empty, and another status must not touch the typed text either.
        QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
        QCOMPARE(entry->text(), QString("30"));
    }
}

// The TEC texts break at different pieces: "TEC: OK" has no third piece, "abc" and "25,0" are no
// numbers, five pieces leave out the set temperature, and the last row has only blanks for the
// current.
void TestStatusDisplay::partialFailure_data()
{
    QTest::addColumn<QString>("tec");
    QTest::addColumn<QString>("failsAt"); // the widget whose step cannot take its TEC value
    QTest::newRow("two pieces") << "TEC: OK\n" << "LblCurrentTempValue";
    QTest::newRow("set temperature abc") << "a: b: -5.5 C: 7: c: abc\n" << "LblCurrentTempExpected";
    QTest::newRow("set temperature 25,0") << "a: b: -5.5 C: 7: c: 25,0\n" << "LblCurrentTempExpected";
    QTest::newRow("five pieces") << "a: b: -5.5 C: 7: c" << "LblCurrentTempExpected";
    QTest::newRow("blank current") << "a: b: -5.5 C:  : c: -5.0\n" << "LblCurrentValue";
}

void TestStatusDisplay::partialFailure()
{
    QFETCH(QString, tec);
    QFETCH(QString, failsAt);
    // The display's steps from the first TEC value on, in their order.
    const QStringList tecSteps = {"LblCurrentTempValue", "LblCurrentTempExpected", "InpNewTemperature",
                                  "LblCurrentValue"};
    // True for the steps strictly before the failing one. With failsAt LblCurrentTempExpected
    // (index 1) only LblCurrentTempValue (index 0) has run.
    auto ran = [&](const char *step) { return tecSteps.indexOf(step) < tecSteps.indexOf(failsAt); };
    // Old values everywhere first, then a status whose TEC line fails.
    QVERIFY(window->funShowQuickStatus(status(kLine, kTec)));
    // Emptied so that the entry can be filled again; its text then tells whether that step ran.
    w->InpNewTemperature->clear();
    const QByteArray next = "30.10; 30.00; 4.90; 4.80; -4.90; -4.80; No; No; Yes; No; Yes; No; Yes\n";
    QVERIFY(!window->funShowQuickStatus(status(next, tec)));

    QCOMPARE(w->LblVBiasValue->text(), QString("30.10"));
    // The words of the status line are shown before the first TEC value, so they are new even when
    // the TEC text fails at once.
    QCOMPARE(w->AutoModeIndicator->text(), QString("in 'Auto'-mode"));
    QCOMPARE(w->LblCurrentTempValue->text(),
             ran("LblCurrentTempValue") ? QString::fromUtf8("-5.5 \u00B0C") : QString::fromUtf8("-20.13 \u00B0C"));
    QCOMPARE(w->LblCurrentTempExpected->text(), ran("LblCurrentTempExpected") ? QString("/ -5.00") : QString("/ -20.00"));
    QCOMPARE(w->InpNewTemperature->text(), ran("InpNewTemperature") ? QString("-5.0") : QString());
    // The current and every step after it never ran.
    QCOMPARE(w->LblCurrentValue->text(), QString("512"));
    QCOMPARE(w->LblTempOKValue->text(), QString("Yes"));
    QCOMPARE(w->LblLowPowerValue->text(), QString("Full Power"));
    QCOMPARE(w->LblLowPowerInfo->text(), QString(""));
}

void TestStatusDisplay::spinnerSteps()
{
    QStringList seen;
    // Five steps for four signs: the fifth shows the wrap from "|" back to "/".
    for (int i = 0; i < 5; ++i) {
        window->funStepBlinky();
        seen << w->ActivityBlinky->text();
    }
    QCOMPARE(seen, (QStringList{"/", "-", "\\", "|", "/"}));
}

// The widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestStatusDisplay)
#include "tst_statusdisplay.moc"
