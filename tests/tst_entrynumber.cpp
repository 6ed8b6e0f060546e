// Reading, clamping and the commands the operator's presses append.
#include "link/entrynumber.h"
#include "panel/operatorcommands.h"

#include <QLineEdit>
#include <QtTest>
#include <cmath>
#include <limits>

// Puts text into the two entry fields or a status into shown, calls the operator's command
// functions directly and compares the bytes they append. No link is involved: the list appended
// stands in for it.
class TestEntryNumber : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void setVBias_data();
    void setVBias();
    void setTemperature_data();
    void setTemperature();
    void switches_data();
    void switches();
    void repeatedPressesAppendTwice();
    void clamp();
    void unicodeWhiteSpaceTrimmed();

private:
    PanelWidgets w;
    // The tests change this after init() has built the commands, so the commands must read this
    // very object and not a copy taken at construction.
    SwitchStates shown;
    QList<QByteArray> appended;
    std::unique_ptr<OperatorCommands> commands;
    // The fields have no parent widget, so they are freed here; w holds only plain pointers to
    // them.
    std::vector<std::unique_ptr<QWidget>> owned;
};

void TestEntryNumber::init()
{
    appended.clear();
    owned.clear();
    shown = {};
    // target is a reference to the panel's own pointer, so one call both fills in w and hands the
    // new field to owned.
    auto entry = [&](QLineEdit *&target, const char *name) {
        owned.emplace_back(target = new QLineEdit);
        target->setObjectName(name);
    };
    entry(w.InpNewVB, "InpNewVB");
    entry(w.InpNewTemperature, "InpNewTemperature");
    commands = std::make_unique<OperatorCommands>(w, [this](const QByteArray &c) { appended.append(c); }, shown);
}

void TestEntryNumber::cleanup()
{
    // The commands go before the fields they work on, so they never outlive them.
    commands.reset();
    owned.clear();
}

void TestEntryNumber::setVBias_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("command"); // empty: refused
    // The range is 0 to 50 V, and numbers beyond it are clamped, not refused: 60 becomes 50.0.
    // 1e400 overflows to infinity and ends at 50.0 too, while -1e-400 underflows to -0.0, which is
    // not below 0 and keeps its sign. A comma is a decimal point, so 1,000.5 is no number. NaN is
    // refused, having no place in the range.
    const QList<QPair<QString, QByteArray>> rows = {
        {"28,5", "PVB 28.5"}, {"28.55", "PVB 28.55"}, {"12", "PVB 12.0"}, {"60", "PVB 50.0"},
        {"50.000000000001", "PVB 50.0"}, {"-5", "PVB 0.0"}, {"0", "PVB 0.0"}, {"-0", "PVB -0.0"},
        {"-1e-400", "PVB -0.0"}, {"0.00001", "PVB 1e-05"}, {"0,0001", "PVB 0.0001"}, {"2,5e1", "PVB 25.0"},
        {"  12.5  ", "PVB 12.5"}, {"+28.5", "PVB 28.5"}, {"inf", "PVB 50.0"}, {"-Infinity", "PVB 0.0"},
        {"1e400", "PVB 50.0"}, {"", ""}, {"   ", ""}, {"abc", ""}, {"28.5V", ""}, {"28 5", ""},
        {"1,000.5", ""}, {"0x10", ""}, {"nan", ""}, {"-NaN", ""}, {".", ""}};
    for (const auto &[entry, command] : rows)
        QTest::newRow(qPrintable("'" + entry + "'")) << entry << command;
}

void TestEntryNumber::setVBias()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, command);
    w.InpNewVB->setText(entry);
    commands->funSetVB();
    // A refused entry appends nothing at all, not even an empty line; an accepted one appends
    // exactly one command, ended by a line feed.
    QCOMPARE(appended, command.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{command + '\n'});
    QCOMPARE(w.InpNewVB->text(), entry); // left exactly as typed
}

void TestEntryNumber::setTemperature_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("command");
    // Here the range is -273.15 to 30, so 31 gives 30.0 and -300 gives -273.15. Whole numbers keep
    // one decimal, and very small ones switch to an exponent of two digits: 0.00005 becomes 5e-05.
    const QList<QPair<QString, QByteArray>> rows = {
        {"22,5", "1:ST 22.5"}, {"-20.000", "1:ST -20.0"}, {"31", "1:ST 30.0"}, {"-300", "1:ST -273.15"},
        {"-273,15", "1:ST -273.15"}, {"-inf", "1:ST -273.15"}, {"-0", "1:ST -0.0"}, {"0.00005", "1:ST 5e-05"},
        {"-1e-5", "1:ST -1e-05"}, {"25 C", ""}, {"NAN", ""}};
    for (const auto &[entry, command] : rows)
        QTest::newRow(qPrintable("'" + entry + "'")) << entry << command;
}

void TestEntryNumber::setTemperature()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, command);
    w.InpNewTemperature->setText(entry);
    commands->funSetTemp();
    QCOMPARE(appended, command.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{command + '\n'});
}

void TestEntryNumber::switches_data()
{
    // The kit's word for the switch in the status last shown; null: none yet.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("bias before any status") << 0 << QString() << QByteArray("PBE 1\n");
    QTest::newRow("bias Yes (ON)") << 0 << "Yes" << QByteArray("PBE 0\n");
    QTest::newRow("bias No (OFF)") << 0 << "No" << QByteArray("PBE 1\n");
    // The bias counts as ON only for the exact word Yes; with any other spelling a press switches
    // it on.
    QTest::newRow("bias yes in small letters (OFF)") << 0 << "yes" << QByteArray("PBE 1\n");
    QTest::newRow("amps No (OFF)") << 1 << "No" << QByteArray("PAE 1\n");
    QTest::newRow("amps Yes (ON)") << 1 << "Yes" << QByteArray("PAE 0\n");
    QTest::newRow("dark mode Yes (ON)") << 2 << "Yes" << QByteArray("PDM 0\n");
    // Dark mode is judged the other way round from the bias: an empty word counts as ON, so the
    // press sends 0.
    QTest::newRow("dark mode empty (ON)") << 2 << "" << QByteArray("PDM 0\n");
    QTest::newRow("dark mode No (OFF)") << 2 << "No" << QByteArray("PDM 1\n");
}

void TestEntryNumber::switches()
{
    QFETCH(int, which);
    QFETCH(QString, word);
    QFETCH(QByteArray, command);
    // A null word leaves shown as init() reset it, as before the first status. An empty word is
    // not null and does go through switchStatesOf().
    if (!word.isNull()) {
        QuickStatus status;
        status.BiasSupEn = status.AmpsSupEn = "No";
        status.DarkModeStat = "No";
        (which == 0 ? status.BiasSupEn : which == 1 ? status.AmpsSupEn : status.DarkModeStat) = word;
        shown = switchStatesOf(status);
    }
    if (which == 0)
        commands->funToggleBias();
    else if (which == 1)
        commands->funToggleAmpSupply();
    else
        commands->funToggleDarkMode();
    QCOMPARE(appended, QList<QByteArray>{command});
}

void TestEntryNumber::repeatedPressesAppendTwice()
{
    // A press does not flip the state itself; only a newly shown status does. Two presses before
    // the next status therefore send the same command twice, not off and then on.
    shown.bias = true;
    commands->funToggleBias();
    commands->funToggleBias();
    QCOMPARE(appended, (QList<QByteArray>{"PBE 0\n", "PBE 0\n"}));
}

void TestEntryNumber::clamp()
{
    const double inf = std::numeric_limits<double>::infinity();
    // The two zeros compare equal, so only the sign bit can show that -0.0 came through unchanged.
    QVERIFY(std::signbit(ClampNumber(-0.0, 0.0, 50.0)));
    QCOMPARE(ClampNumber(inf, 0.0, 50.0), 50.0);
    QCOMPARE(ClampNumber(-inf, -273.15, 30.0), -273.15);
    QCOMPARE(ClampNumber(50.0, 0.0, 50.0), 50.0);
    QCOMPARE(ClampNumber(-0.5, 0.0, 50.0), 0.0);
}

void TestEntryNumber::unicodeWhiteSpaceTrimmed()
{
    // The ideographic space and the no-break space are trimmed at the ends like the tab and line
    // feed, but a no-break space between digits makes the entry invalid.
    QCOMPARE(ParseEntryNumber(QString::fromUtf8("\u3000\t28,5\u00A0\n")), std::optional<double>(28.5));
    QVERIFY(!ParseEntryNumber(QString::fromUtf8("28\u00A05")));
}

QTEST_MAIN(TestEntryNumber)
#include "tst_entrynumber.moc"
