// The window right after start, walked by objectName.
#include "app/mainwindow.h"
#include "app/paddeditem.h"
#include "testsupport.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

// Builds a new, unconnected window for each test and data row, and checks its texts, grid
// positions, sizes, menus and first reactions. Widgets are found by object name among the direct
// children of the central widget, so the names in the data table are part of what is tested. The
// remaining tests cover the font-based sizes, a resize, Exit without a connection, and the Return
// key in the entries. No kit is involved.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { window = std::make_unique<MainWindow>(); window->show(); }
    void cleanup() { window.reset(); }
    void titleAndCount();
    void widgets_data();
    void widgets();
    void sizesFromFont();
    void enlargingKeepsTheGrid();
    void menus();
    void exitBeforeConnecting();
    void returnInEntrySendsNothing();

private:
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::titleAndCount()
{
    QCOMPARE(window->windowTitle(), QString("VARNO TO8 SiPM EvalKit"));
    QWidget *central = window->centralWidget();
    // Direct children only, so that widgets Qt creates inside others are not counted. 7 buttons, 2
    // entries and 35 labels make 44, the number of grid items checked below.
    QCOMPARE(central->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly).size(), 7);
    QCOMPARE(central->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
    QCOMPARE(central->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).size(), 35);
    QCOMPARE(window->grid()->count(), 44);
}

// Stored in the test table as int, which needs no metatype registration.
enum Align { West, East, Centred };

// A menu text as the menu shows it: "&&" is one "&"; a lone "&" would make a
// mnemonic and is marked.
QString displayed(QString text)
{
    // Pairs are set aside first, so that any "&" left over is a lone one. "Bias && Amp Supply"
    // gives "Bias & Amp Supply", while "&Exit" gives "!mnemonic:&Exit".
    text.replace("&&", "\x01");
    if (text.contains('&'))
        return "!mnemonic:" + text;
    return text.replace("\x01", "&");
}

void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("text");   // null for entries: empty
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("align");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("vspace");
    // The row's name doubles as the widget's object name, which widgets() reads back from the data
    // tag. Most rows use the defaults: enabled, with 4 pixels above and below.
    auto row = [](const char *name, QString text, int r, int c, Align a, bool enabled = true, int vspace = 4) {
        QTest::newRow(name) << text << r << c << int(a) << enabled << vspace;
    };
    row("BtnAutoConnect", "Autoconnect", 0, 0, Centred, true, 6);
    row("BtnCloseExit", "Exit", 0, 6, Centred, true, 6);
    row("BtnSetVB", "Set new VBias", 3, 2, Centred, false);
    row("BtnBiasToggle", "Toggle Bias ON/OFF", 4, 2, Centred, false);
    row("BtnAmpsToggle", "Toggle Amps ON/OFF", 5, 2, Centred, false);
    row("BtnDMToggle", "Toggle DarkMode", 8, 2, Centred, false);
    row("BtnNewTemp", "Set Temperature", 3, 6, Centred, false);
    row("InpNewVB", "", 3, 1, Centred);
    row("InpNewTemperature", "", 3, 5, Centred);
    row("LblVBiasText", "VBias: ", 2, 0, West);
    row("LblVBiasValue", "-?-", 2, 1, East);
    row("LblVBiasSet", "Set VBias: ", 3, 0, West);
    row("LblBiasText", "VBias Supply: ", 4, 0, West);
    row("LblBiasState", "-?-", 4, 1, East);
    row("LblAmpsText", "Amp Supply: ", 5, 0, West);
    row("LblAmpsState", "-?-", 5, 1, East);
    row("LblDMText", "DarkMode: ", 8, 0, West);
    row("LblDMState", "-?-", 8, 1, East);
    row("LblCurrentTempText", "Current Temperature: ", 2, 4, West);
    row("LblCurrentTempValue", "-?-", 2, 5, East);
    row("LblCurrentTempExpected", "/ -?-", 2, 6, West);
    row("LblSetTempTetxt", "Set Temperature: ", 3, 4, West);
    row("LblTempOKText", "Temp. OK? ", 4, 4, West);
    row("LblTempOKValue", "-?-", 4, 5, East);
    row("LblVersionText", "Firmware Version: ", 10, 4, West);
    row("LblVersionValue", "-?-", 10, 5, East);
    row("LblVersionTEC", "-?-", 10, 6, West);
    row("LblEmpty1", QString(20, ' '), 1, 3, Centred);
    row("LblEmpty2", QString(20, ' '), 9, 3, Centred);
    row("LblLowPowerText", "Power Supply: ", 5, 4, West);
    row("LblLowPowerValue", "-?-", 5, 5, Centred);
    row("LblLowPowerInfo", "-?-", 5, 6, West);
    row("LblVApText", "VAmp+: ", 6, 0, West);
    row("LblVApValue", "-?-", 6, 1, East);
    row("LblVApExpected", "/ -?-", 6, 2, West);
    row("LblVAnText", "VAmp-: ", 7, 0, West);
    row("LblVAnValue", "-?-", 7, 1, East);
    row("LblVAnExpected", "/ -?-", 7, 2, West);
    row("LblVBiasExpected", "/ -?-", 2, 2, West);
    row("LblCurrentText", "Current: ", 6, 4, West);
    row("LblCurrentValue", "-?-", 6, 5, East);
    row("LblCurrentUnit", "mA", 6, 6, West);
    row("ActivityBlinky", " ", 0, 3, Centred, true, 0);
    row("AutoModeIndicator", " ", 7, 4, West);
}

void TestMainWindow::widgets()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, align);
    QFETCH(bool, enabled);
    QFETCH(int, vspace);
    const QString name = QTest::currentDataTag();
    // A null result means that the widget is missing, renamed or nested deeper; the check below
    // then prints the name.
    auto *widget = window->centralWidget()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY2(widget, qPrintable(name));

    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *entry = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(entry->text(), text);
        QVERIFY(!entry->isReadOnly());
    } else {
        auto *label = qobject_cast<QLabel *>(widget);
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        // Plain text keeps a label from treating its content as markup.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(widget->isEnabled(), enabled);

    const int index = window->grid()->indexOf(widget);
    QVERIFY(index >= 0);
    int r, c, rs, cs;
    window->grid()->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    // An ordinary layout item would give null here: each widget must have been added through a
    // PaddedItem, which carries the margins checked below.
    auto *item = dynamic_cast<PaddedItem *>(window->grid()->itemAt(index));
    QVERIFY(item);
    const Qt::Alignment expected = align == West ? (Qt::AlignLeft | Qt::AlignVCenter)
                                   : align == East ? (Qt::AlignRight | Qt::AlignVCenter)
                                                   : Qt::Alignment(Qt::AlignCenter);
    QCOMPARE(item->alignment(), expected);
    QCOMPARE(item->margins().top(), vspace);
    QCOMPARE(item->margins().bottom(), vspace);
    // The side margin follows from the vertical one: 4 or 6 goes with 2, and 0 with 0, as for
    // ActivityBlinky.
    QCOMPARE(item->margins().left(), vspace ? 2 : 0);

    // The widget really sits at its edge of the cell, inside its spacing.
    const QRect cell = item->geometry().marginsRemoved(item->margins());
    if (align == West)
        QCOMPARE(widget->geometry().left(), cell.left());
    else if (align == East)
        QCOMPARE(widget->geometry().right(), cell.right());
}

void TestMainWindow::sizesFromFont()
{
    const PanelWidgets &w = window->widgets();
    // Measured with the widget's own font, so the limits follow the font of the machine running
    // the test.
    const QFontMetrics metrics(w.BtnSetVB->font());
    for (QPushButton *button : window->centralWidget()->findChildren<QPushButton *>())
        QVERIFY(button->width() >= metrics.horizontalAdvance(QString(20, '0')));
    QVERIFY(w.InpNewVB->width() >= QFontMetrics(w.InpNewVB->font()).horizontalAdvance(QString(10, '0')));
    // The captions differ in length, so equal widths show that the size does not come from the
    // text.
    QCOMPARE(w.BtnSetVB->width(), w.BtnAutoConnect->width());
}

void TestMainWindow::enlargingKeepsTheGrid()
{
    // No row or column stretches: a larger window leaves the grid at its
    // natural size and the extra space empty.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QList<QWidget *> all = window->centralWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    auto geometries = [&] {
        QList<QRect> rects;
        for (QWidget *widget : all)
            rects << widget->geometry();
        return rects;
    };
    const QList<QRect> natural = geometries();
    // The central widget should grow by the full 400 by 300, since the menu bar keeps its height.
    const QSize larger = window->centralWidget()->size() + QSize(400, 300);
    window->resize(window->size() + QSize(400, 300));
    // A resize may take effect later, so the new size is awaited.
    QVERIFY(QTest::qWaitFor([&] { return window->centralWidget()->size() == larger; }));
    // Forces any pending layout pass to run now; otherwise unchanged positions might only mean
    // that the layout had not reacted yet.
    window->centralWidget()->layout()->activate();
    QCOMPARE(geometries(), natural);
}

void TestMainWindow::menus()
{
    QCOMPARE(window->mbar->objectName(), QString("mbar"));
    const auto top = window->mbar->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->menu(), window->MenuProgram);
    QCOMPARE(top[1]->menu(), window->MenuHelp);
    auto shown = [](QMenu *menu) {
        QStringList texts;
        for (QAction *action : menu->actions()) {
            // An entry that is disabled, checkable or has a shortcut gets a "!" in front, so one
            // list comparison checks texts, order and these properties together.
            const bool plain = action->isEnabled() && action->shortcut().isEmpty() && !action->isCheckable();
            texts << QString(plain ? "" : "!") + (action->isSeparator() ? "---" : displayed(action->text()));
        }
        return texts;
    };
    QCOMPARE(window->MenuProgram->title(), QString("Program"));
    QCOMPARE(shown(window->MenuProgram), (QStringList{"AutoConnect", "---", "Exit"}));
    QCOMPARE(shown(window->MenuHelp), (QStringList{"Help about...", "---", "About"}));
    QCOMPARE(window->MenuHelp->actions()[0]->menu(), window->submenuHelpAbout);
    QCOMPARE(shown(window->submenuHelpAbout),
             (QStringList{"AutoConnect", "VBias", "Bias & Amp Supply", "DarkMode", "Temperature",
                          "Temperature OK indication", "EVKit Power Supply", "Current", "Firmware",
                          "'Auto'-Mode/Auto Ramp"}));
    for (QMenu *menu : {window->MenuProgram, window->MenuHelp, window->submenuHelpAbout})
        QVERIFY(!menu->isTearOffEnabled());
}

void TestMainWindow::exitBeforeConnecting()
{
    BoxWatcher boxes;
    int ended = 0;
    // Replaces the end of the main loop with a counter, so that Exit does not stop the test
    // program.
    window->setEndMainLoop([&] { ++ended; });
    window->widgets().BtnCloseExit->click();
    QCOMPARE(ended, 1);
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(window->link().phase(), LinkPhase::Ending);
    QVERIFY(window->link().workerFinished()); // no port was ever opened
}

void TestMainWindow::returnInEntrySendsNothing()
{
    PanelWidgets &w = window->widgets();
    // Enabled by hand, as they are grey without a connection; a disabled button could not react to
    // the keys and the test would prove nothing.
    for (QPushButton *button : {w.BtnSetVB, w.BtnNewTemp})
        button->setEnabled(true);
    w.InpNewVB->setText("12");
    w.InpNewTemperature->setText("-5");
    QTest::keyClick(w.InpNewVB, Qt::Key_Return);
    QTest::keyClick(w.InpNewTemperature, Qt::Key_Enter);
    // Neither Return nor Enter may act as a click on a button or send the entry.
    QCOMPARE(window->link().state().queueSize(), std::size_t(0));
    // The counter-check: the same text is queued by a real click, so the empty queue above was not
    // due to the entry or the button being unusable.
    w.BtnSetVB->click();
    QCOMPARE(window->link().state().queueSize(), std::size_t(1));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
