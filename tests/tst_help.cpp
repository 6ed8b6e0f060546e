// The Help menu's ten topics and the About box.
#include "help/helptopics.h"
#include "app/mainwindow.h"
#include "testsupport.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

// Triggers the Help menu's actions in a real main window and examines the title and text of the
// message boxes that the fixture records in boxes. Each test gets a fresh window.
class TestHelp : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    void init() { makeWindow(); }
    void cleanup() { dropWindow(); }
    void topics_data();
    void topics();
    void about();
    void boxWhileConnectedLeavesLinkAlone();

private:
    // Returns the box only if the action opened exactly one. With none or several it returns an
    // empty SeenBox, so the caller's comparison of the title fails.
    SeenBox open(QAction *action)
    {
        const auto before = boxes->boxes.size();
        action->trigger();
        return boxes->boxes.size() == before + 1 ? boxes->boxes.last() : SeenBox{};
    }
};

void TestHelp::topics_data()
{
    // The entry is the position both in the submenu and in helptext(), so the two must keep the
    // same order.
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("leadingLineFeed");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("paragraphs");
    QTest::addColumn<QStringList>("figures");
    auto row = [](int entry, const char *label, QString title, bool lf, QString heading, int paragraphs, QStringList figures) {
        QTest::newRow(label) << entry << title << lf << heading << paragraphs << figures;
    };
    row(0, "AutoConnect", "Help about AutoConnect", true, "Autoconnect:", 1, {"hardware ID", "VCP", "LabView"});
    row(1, "VBias", "Help about VBias", true, "VBias:", 3,
        {"breakdown", "overvoltage", "PDE", "DCR", "TEC", "2.5 V to 5.0 V", "'Auto' mode"});
    row(2, "Bias & Amp Supply", "Help about Bias & Amp Supply", true, "VBias Supply and Amp Supply:", 3,
        {"independently", "about 5 V", "DC/DC", "VAmp+"});
    row(3, "DarkMode", "Help about DarkMode", true, "DarkMode:", 2, {"LED", "DCR", "'Auto' mode"});
    row(4, "Temperature", "Help about Temperature", true, "Temperature:", 1, {"NTC", "room temperature"});
    row(5, "Temperature OK indication", "Help about TempOK", true, "Temp. OK?:", 2,
        {QString::fromUtf8("\u00B10.5 \u00B0C"), "5 consecutive seconds", "blue", "Micro-MaTch",
         QString::fromUtf8("100 k\u03A9"), "50 V", "3.3 V", "open-collector", "parallel"});
    // The one topic whose text starts with its heading at once, without a line feed before it.
    row(6, "EVKit Power Supply", "Help about EVKit Power Supply", false, "Power Supply:", 2,
        {"3 to 12 VDC", "500 mA", "675 mA", "75 %", "900 mA", "full power mode", QString::fromUtf8("-40 \u00B0C"),
         QString::fromUtf8("25 \u00B0C"), QString::fromUtf8("3 to 5 \u00B0C")});
    row(7, "Current", "Help about TEC Current", true, "Current:", 2, {"2.4 V", "information only", "-90 mA"});
    row(8, "Firmware", "Help about Firmware", true, "Firmware Version:", 1, {"hash", "8-digit", "NIVOR-PWR", "NIVOR-CTL"});
    row(9, "'Auto'-Mode/Auto Ramp", "Help about 'Auto'-Mode", true, "'Auto'-Mode:", 2,
        {"Auto Ramp", "4 seconds", "yellow LED", "2 seconds", "10-second", "daylight", "off and on"});
}

void TestHelp::topics()
{
    QFETCH(int, entry);
    QFETCH(QString, title);
    QFETCH(bool, leadingLineFeed);
    QFETCH(QString, heading);
    QFETCH(int, paragraphs);
    QFETCH(QStringList, figures);
    const SeenBox box = open(window->submenuHelpAbout->actions().at(entry));
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, helptext().at(entry));

    const QString start = (leadingLineFeed ? "\n" : "") + heading + "\n\n";
    QVERIFY(box.text.startsWith(start));
    // Together with the next check: the text ends in exactly two line feeds, no more.
    QVERIFY(box.text.endsWith("\n\n"));
    QVERIFY(!box.text.endsWith("\n\n\n"));
    // Cuts off the heading part and the two closing line feeds, which leaves only the paragraphs.
    const QString body = box.text.mid(start.size()).chopped(2);
    // Paragraphs are separated by a line holding a single space, so VBias with its 3 paragraphs
    // has two such lines. A separator without that space would leave line feeds inside a part and
    // fail the check below.
    const QStringList parts = body.split("\n \n");
    QCOMPARE(parts.size(), paragraphs);
    for (const QString &paragraph : parts) {
        QVERIFY(!paragraph.isEmpty());
        QVERIFY(!paragraph.contains('\n'));
    }
    QString readable = box.text;
    // The figures in the table are written with ordinary blanks, while the text joins number and
    // unit with no-break spaces; without this replacement "2.4 V" would not be found.
    readable.replace(QChar(0x00A0), u' ');
    for (const QString &figure : figures)
        QVERIFY2(readable.contains(figure), qPrintable(figure));

    // A number and its unit are joined by a no-break space, so the box never
    // wraps between them.
    static const QRegularExpression unitAfterBlank(QString::fromUtf8("\\d (V|VDC|mA|%|\u00B0C|k\u03A9|seconds?)(?!\\w)"));
    // Searches the original text, not readable, where the replaced spaces would look like breaks.
    // The pattern's closing condition keeps a unit letter that merely begins a longer word from
    // matching.
    const auto broken = unitAfterBlank.match(box.text);
    QVERIFY2(!broken.hasMatch(), qPrintable(broken.captured()));
}

void TestHelp::about()
{
    const SeenBox box = open(window->MenuHelp->actions().last());
    QCOMPARE(box.title, QString("About this Software"));
    const QStringList lines = box.text.split('\n');
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], QString("Assistant program for the VARNO TO8 SiPM Evaluation Kit"));
    QVERIFY(lines[3].contains("VARNO") && lines[3].contains("2020"));
    QVERIFY(lines[5].startsWith("If you are experiencing any problems or have any questions, please contact "));
    QVERIFY(QRegularExpression("contact \\S+@\\S+$").match(lines[5]).hasMatch());
    QCOMPARE(lines[7], QString("Version: 1.0a"));
    QVERIFY(lines[2].isEmpty() && lines[4].isEmpty() && lines[6].isEmpty());
}

void TestHelp::boxWhileConnectedLeavesLinkAlone()
{
    sim::SimKit kit;
    QVERIFY(connectTo(kit));
    // Waits until the kit has received three commands, so that polling is under way before the box
    // opens.
    QVERIFY(waitForRecord(kit, [](const auto &r) { return r.size() >= 3; }));
    // Stays 0 if whileOpen is never run, which then fails the check after the box.
    std::size_t during = 0;
    boxes->whileOpen = [&] {
        // Counted from inside the open box, so commands received earlier do not count towards the
        // two awaited.
        const auto before = kit.received().size();
        (void)QTest::qWaitFor([&] { return kit.received().size() >= before + 2; }, 5000);
        during = kit.received().size() - before;
    };
    open(window->submenuHelpAbout->actions().at(H5_Temperature));
    QVERIFY(during >= 2); // the kit is still polled while the box is open
    QVERIFY(window->link().running());
    // Connecting and polling must not have opened a box of their own: the help box is the only one
    // so far.
    QCOMPARE(boxes->boxes.size(), 1);
    open(window->MenuHelp->actions().last());
    QVERIFY(window->link().running());
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
