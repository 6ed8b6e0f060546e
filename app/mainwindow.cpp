/*
 * Builds the panel window and joins its two directions of traffic. Clicks and menu entries run
 * through guarded() handlers into m_link or m_commands, and the commands append their bytes to the
 * link's state. What the link finds comes back as signals: status values go to m_display, version
 * texts go straight into labels, and a change of phase decides which buttons are enabled. The
 * constructor's order matters, because the grid and the signal connections both use widget
 * pointers that are null until buildWidgets() has run.
 */
#include "mainwindow.h"

#include "panel/controlstates.h"
#include "panel/handlerreport.h"
#include "help/helpboxes.h"
#include "help/helptopics.h"
#include "panel/infobox.h"
#include "paddeditem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>

namespace {

// Rows are numbered as a chain, so a row put in between shifts those after it. The left half runs
// from 2 (ROW_VB_SHOW) to 8 (ROW_DM).
constexpr int ROW_VB_SHOW = 2;
constexpr int ROW_VB_SET = ROW_VB_SHOW + 1;
constexpr int ROW_VB_EN = ROW_VB_SET + 1;
constexpr int ROW_AMPS_EN = ROW_VB_EN + 1;
constexpr int ROW_VAMPP = ROW_AMPS_EN + 1;
constexpr int ROW_VAMPN = ROW_VAMPP + 1;
constexpr int ROW_DM = ROW_VAMPN + 1;
// Row 10: one below the second spacer (9), which follows the last row of the left half (8).
constexpr int ROW_VERSION = ROW_DM + 2;
// The right half starts again at row 2 beside the left one and reaches 7 with ROW_AUTOMODE, so it
// stays clear of the spacer in row 9.
constexpr int ROW_TEMP_SHOW = ROW_VB_SHOW;
constexpr int ROW_TEMP_SET = ROW_TEMP_SHOW + 1;
constexpr int ROW_TEMPOK = ROW_TEMP_SET + 1;
constexpr int ROW_POWERSUPPLY = ROW_TEMPOK + 1;
constexpr int ROW_CURRENT = ROW_POWERSUPPLY + 1;
constexpr int COL_LABEL1 = 0;
constexpr int COL_INPUT1 = COL_LABEL1 + 1;
constexpr int COL_BUTTONS1 = COL_INPUT1 + 1;
// Two steps on, to column 4, because column 3 is COL_SPACER between the halves.
constexpr int COL_LABEL2 = COL_BUTTONS1 + 2;
constexpr int COL_INPUT2 = COL_LABEL2 + 1;
constexpr int COL_BUTTONS2 = COL_INPUT2 + 1;
constexpr int ROW_TOP = 0;
constexpr int ROW_SPACER1 = 1;
constexpr int ROW_SPACER2 = ROW_DM + 1;
constexpr int COL_SPACER = COL_BUTTONS1 + 1;
constexpr int ROW_AUTOMODE = ROW_CURRENT + 1;

constexpr Qt::Alignment WEST = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment EAST = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment CENTRED = Qt::AlignCenter;

// A menu entry's text shown as written: "&" makes no mnemonic.
QString menuText(const QString &text)
{
    // QString::replace edits in place, hence the copy. "R&D" becomes "R&&D", which Qt draws with a
    // single ampersand.
    QString escaped = text;
    return escaped.replace(u'&', QLatin1String("&&"));
}

} // namespace

// Members are built in the order of their declaration, not of this list: m_widgets and m_display
// come before m_commands, which needs m_display.switches() at once. m_link is built after
// m_commands, which works because the lambda only touches m_link when a command is sent, long
// after construction.
MainWindow::MainWindow(PortEnumerator enumerate)
    : m_commands(
          m_widgets, [this](const QByteArray &command) { m_link.state().append(command); }, m_display.switches()),
      m_link(std::move(enumerate)),
      m_endMainLoop([] { QCoreApplication::quit(); })
{
    setWindowTitle("VARNO TO8 SiPM EvalKit");
    buildMenus();
    buildWidgets();
    placeWidgets();
    // Last, since the label pointers are read when the connections are made.
    followLink();
}

MainWindow::~MainWindow()
{
    // The body runs before the members and child widgets are destroyed, so the link is down before
    // the labels that its signals write to disappear. After a normal end of the main loop,
    // endOfProgram() has already called shutdown() once.
    m_link.shutdown();
}

// Each action's handler goes through guarded(), so an exception is reported under the given name
// and does not unwind through Qt. applyControlStates() does not touch these entries: they stay
// usable while the buttons of the same purpose are disabled.
void MainWindow::buildMenus()
{
    mbar = new QMenuBar(this);
    mbar->setObjectName("mbar");

    MenuProgram = new QMenu(menuText("Program"), mbar);
    MenuProgram->setObjectName("MenuProgram");
    connect(MenuProgram->addAction(menuText("AutoConnect")), &QAction::triggered, this,
            guarded("funAutoConnect", [this] { funAutoConnect(); }));
    MenuProgram->addSeparator();
    connect(MenuProgram->addAction(menuText("Exit")), &QAction::triggered, this,
            guarded("funExit", [this] { funExit(); }));

    MenuHelp = new QMenu(menuText("Help"), mbar);
    MenuHelp->setObjectName("MenuHelp");
    submenuHelpAbout = new QMenu(menuText("Help about..."), MenuHelp);
    submenuHelpAbout->setObjectName("submenuHelpAbout");
    for (const HelpMenuEntry &entry : helpMenuEntries()) {
        // Title and topic are copied into the handler, which runs long after this loop and its
        // entry reference are gone.
        const QString title = entry.boxTitle;
        const int topic = entry.topic;
        connect(submenuHelpAbout->addAction(menuText(entry.menuLabel)), &QAction::triggered, this,
                guarded("winHelp", [this, title, topic] { winHelp(this, title, topic); }));
    }
    MenuHelp->addMenu(submenuHelpAbout);
    MenuHelp->addSeparator();
    connect(MenuHelp->addAction(menuText("About")), &QAction::triggered, this,
            guarded("winAbout", [this] { winAbout(this); }));

    mbar->addMenu(MenuProgram);
    mbar->addMenu(MenuHelp);
    setMenuBar(mbar);
}

// The central widget comes first because it is the parent of all buttons, entries and labels, and
// so deletes them with the window.
void MainWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);
    buildButtons(central);
    buildEntries(central);
    buildLabels(central);
}

void MainWindow::buildButtons(QWidget *central)
{
    // Creates one button and stores it through the reference to its PanelWidgets pointer. The name
    // serves as the object name and as the label of error reports. guarded() keeps only the
    // pointer to it, so it has to be a string literal or something else that outlives the button.
    auto button = [&](QPushButton *&target, const char *name, const char *text, bool enabled, auto handler) {
        target = new QPushButton(text, central);
        target->setObjectName(name);
        target->setEnabled(enabled);
        target->setAutoDefault(false);
        // All buttons get the same width whatever their text: 20 zeros plus the style's margin on
        // both sides. With zeros 8 pixels wide and a margin of 4 that is 160 + 8 = 168 pixels.
        target->setFixedWidth(target->fontMetrics().horizontalAdvance(QString(BUTTONWIDTH, u'0'))
                              + 2 * target->style()->pixelMetric(QStyle::PM_ButtonMargin));
        connect(target, &QPushButton::clicked, this, guarded(name, handler));
    };
    button(m_widgets.BtnAutoConnect, "BtnAutoConnect", "Autoconnect", true, [this] { funAutoConnect(); });
    button(m_widgets.BtnCloseExit, "BtnCloseExit", "Exit", true, [this] { funExit(); });
    // This button and those below start disabled, as there is no kit to command yet;
    // applyControlStates() enables them by the link's phase.
    button(m_widgets.BtnSetVB, "BtnSetVB", "Set new VBias", false, [this] { m_commands.funSetVB(); });
    button(m_widgets.BtnBiasToggle, "BtnBiasToggle", "Toggle Bias ON/OFF", false, [this] { m_commands.funToggleBias(); });
    button(m_widgets.BtnAmpsToggle, "BtnAmpsToggle", "Toggle Amps ON/OFF", false,
           [this] { m_commands.funToggleAmpSupply(); });
    button(m_widgets.BtnDMToggle, "BtnDMToggle", "Toggle DarkMode", false, [this] { m_commands.funToggleDarkMode(); });
    button(m_widgets.BtnNewTemp, "BtnNewTemp", "Set Temperature", false, [this] { m_commands.funSetTemp(); });
}

void MainWindow::buildEntries(QWidget *central)
{
    // The style sheet's border width and the fixed width both use ENTRYBORDER and must change
    // together. With zeros 8 pixels wide the entry measures 80 + 2 * 3 + 4 = 90 pixels, the last 4
    // being slack around the text.
    auto entry = [&](QLineEdit *&target, const char *name) {
        target = new QLineEdit(central);
        target->setObjectName(name);
        target->setStyleSheet(QString("QLineEdit { border: %1px inset palette(mid); }").arg(ENTRYBORDER));
        target->setFixedWidth(target->fontMetrics().horizontalAdvance(QString(ENTRYWIDTH, u'0'))
                              + 2 * ENTRYBORDER + 4);
    };
    entry(m_widgets.InpNewVB, "InpNewVB");
    entry(m_widgets.InpNewTemperature, "InpNewTemperature");
}

void MainWindow::buildLabels(QWidget *central)
{
    // Plain text is forced because QLabel otherwise guesses the format, and text set later, such
    // as a version reported by the link, could be taken for markup.
    auto label = [&](QLabel *&target, const char *name, const QString &text) {
        target = new QLabel(text, central);
        target->setObjectName(name);
        target->setTextFormat(Qt::PlainText);
    };
    // The placeholders stand until the first real value arrives. The 20 blanks give the spacer
    // column its width, since an empty column would collapse to nothing.
    const QString placeholder = "-?-", expected = "/ -?-", blanks20(20, u' ');
    label(m_widgets.LblVBiasText, "LblVBiasText", "VBias: ");
    label(m_widgets.LblVBiasValue, "LblVBiasValue", placeholder);
    label(m_widgets.LblVBiasSet, "LblVBiasSet", "Set VBias: ");
    label(m_widgets.LblBiasText, "LblBiasText", "VBias Supply: ");
    label(m_widgets.LblBiasState, "LblBiasState", placeholder);
    label(m_widgets.LblAmpsText, "LblAmpsText", "Amp Supply: ");
    label(m_widgets.LblAmpsState, "LblAmpsState", placeholder);
    label(m_widgets.LblDMText, "LblDMText", "DarkMode: ");
    label(m_widgets.LblDMState, "LblDMState", placeholder);
    label(m_widgets.LblCurrentTempText, "LblCurrentTempText", "Current Temperature: ");
    label(m_widgets.LblCurrentTempValue, "LblCurrentTempValue", placeholder);
    label(m_widgets.LblCurrentTempExpected, "LblCurrentTempExpected", expected);
    label(m_widgets.LblSetTempTetxt, "LblSetTempTetxt", "Set Temperature: ");
    label(m_widgets.LblTempOKText, "LblTempOKText", "Temp. OK? ");
    label(m_widgets.LblTempOKValue, "LblTempOKValue", placeholder);
    label(m_widgets.LblVersionText, "LblVersionText", "Firmware Version: ");
    label(m_widgets.LblVersionValue, "LblVersionValue", placeholder);
    label(m_widgets.LblVersionTEC, "LblVersionTEC", placeholder);
    label(m_widgets.LblEmpty1, "LblEmpty1", blanks20);
    label(m_widgets.LblEmpty2, "LblEmpty2", blanks20);
    label(m_widgets.LblLowPowerText, "LblLowPowerText", "Power Supply: ");
    label(m_widgets.LblLowPowerValue, "LblLowPowerValue", placeholder);
    label(m_widgets.LblLowPowerInfo, "LblLowPowerInfo", placeholder);
    label(m_widgets.LblVApText, "LblVApText", "VAmp+: ");
    label(m_widgets.LblVApValue, "LblVApValue", placeholder);
    label(m_widgets.LblVApExpected, "LblVApExpected", expected);
    label(m_widgets.LblVAnText, "LblVAnText", "VAmp-: ");
    label(m_widgets.LblVAnValue, "LblVAnValue", placeholder);
    label(m_widgets.LblVAnExpected, "LblVAnExpected", expected);
    label(m_widgets.LblVBiasExpected, "LblVBiasExpected", expected);
    label(m_widgets.LblCurrentText, "LblCurrentText", "Current: ");
    label(m_widgets.LblCurrentValue, "LblCurrentValue", placeholder);
    label(m_widgets.LblCurrentUnit, "LblCurrentUnit", "mA");
    label(m_widgets.ActivityBlinky, "ActivityBlinky", " ");
    label(m_widgets.AutoModeIndicator, "AutoModeIndicator", " ");
}

// Needs the central widget and all its children. Every widget sits in a PaddedItem, which brings
// its own margins, so the grid's spacing and margins are zero; otherwise the two would add up.
void MainWindow::placeWidgets()
{
    m_grid = new QGridLayout(centralWidget());
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    // No row or column stretches: a larger window leaves the grid at its
    // natural size in the top left corner.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // In the order left, top, right, bottom this is 2, 4, 2, 4 pixels; the top row gets 2, 6, 2,
    // 6.
    const QMargins normal(HPADDING, VPADDING + 2, HPADDING, VPADDING + 2);
    const QMargins topRow(HPADDING, VPADDING + 4, HPADDING, VPADDING + 4);
    auto place = [this](QWidget *widget, int row, int column, Qt::Alignment alignment, QMargins margins) {
        // The layout takes ownership of the item. Unlike addWidget(), addItem() does not give the
        // widget a parent, so the widget must already be a child of the central widget.
        m_grid->addItem(new PaddedItem(widget, margins), row, column, 1, 1, alignment);
    };

    place(m_widgets.BtnAutoConnect, ROW_TOP, COL_LABEL1, CENTRED, topRow);
    place(m_widgets.BtnCloseExit, ROW_TOP, COL_BUTTONS2, CENTRED, topRow);
    place(m_widgets.BtnSetVB, ROW_VB_SET, COL_BUTTONS1, CENTRED, normal);
    place(m_widgets.BtnBiasToggle, ROW_VB_EN, COL_BUTTONS1, CENTRED, normal);
    place(m_widgets.BtnAmpsToggle, ROW_AMPS_EN, COL_BUTTONS1, CENTRED, normal);
    place(m_widgets.BtnDMToggle, ROW_DM, COL_BUTTONS1, CENTRED, normal);
    place(m_widgets.BtnNewTemp, ROW_TEMP_SET, COL_BUTTONS2, CENTRED, normal);

    place(m_widgets.InpNewVB, ROW_VB_SET, COL_INPUT1, CENTRED, normal);
    place(m_widgets.InpNewTemperature, ROW_TEMP_SET, COL_INPUT2, CENTRED, normal);

    place(m_widgets.LblVBiasText, ROW_VB_SHOW, COL_LABEL1, WEST, normal);
    // Values are set flush right and the matching expected value or unit flush left in the next
    // column, so the two read as one text, such as "-?- / -?-".
    place(m_widgets.LblVBiasValue, ROW_VB_SHOW, COL_INPUT1, EAST, normal);
    place(m_widgets.LblVBiasSet, ROW_VB_SET, COL_LABEL1, WEST, normal);
    place(m_widgets.LblBiasText, ROW_VB_EN, COL_LABEL1, WEST, normal);
    place(m_widgets.LblBiasState, ROW_VB_EN, COL_INPUT1, EAST, normal);
    place(m_widgets.LblAmpsText, ROW_AMPS_EN, COL_LABEL1, WEST, normal);
    place(m_widgets.LblAmpsState, ROW_AMPS_EN, COL_INPUT1, EAST, normal);
    place(m_widgets.LblDMText, ROW_DM, COL_LABEL1, WEST, normal);
    place(m_widgets.LblDMState, ROW_DM, COL_INPUT1, EAST, normal);
    place(m_widgets.LblCurrentTempText, ROW_TEMP_SHOW, COL_LABEL2, WEST, normal);
    place(m_widgets.LblCurrentTempValue, ROW_TEMP_SHOW, COL_INPUT2, EAST, normal);
    place(m_widgets.LblCurrentTempExpected, ROW_TEMP_SHOW, COL_BUTTONS2, WEST, normal);
    place(m_widgets.LblSetTempTetxt, ROW_TEMP_SET, COL_LABEL2, WEST, normal);
    place(m_widgets.LblTempOKText, ROW_TEMPOK, COL_LABEL2, WEST, normal);
    place(m_widgets.LblTempOKValue, ROW_TEMPOK, COL_INPUT2, EAST, normal);
    place(m_widgets.LblVersionText, ROW_VERSION, COL_LABEL2, WEST, normal);
    place(m_widgets.LblVersionValue, ROW_VERSION, COL_INPUT2, EAST, normal);
    place(m_widgets.LblVersionTEC, ROW_VERSION, COL_BUTTONS2, WEST, normal);
    place(m_widgets.LblEmpty1, ROW_SPACER1, COL_SPACER, CENTRED, normal);
    place(m_widgets.LblEmpty2, ROW_SPACER2, COL_SPACER, CENTRED, normal);
    place(m_widgets.LblLowPowerText, ROW_POWERSUPPLY, COL_LABEL2, WEST, normal);
    place(m_widgets.LblLowPowerValue, ROW_POWERSUPPLY, COL_INPUT2, CENTRED, normal);
    place(m_widgets.LblLowPowerInfo, ROW_POWERSUPPLY, COL_BUTTONS2, WEST, normal);
    place(m_widgets.LblVApText, ROW_VAMPP, COL_LABEL1, WEST, normal);
    place(m_widgets.LblVApValue, ROW_VAMPP, COL_INPUT1, EAST, normal);
    place(m_widgets.LblVApExpected, ROW_VAMPP, COL_BUTTONS1, WEST, normal);
    place(m_widgets.LblVAnText, ROW_VAMPN, COL_LABEL1, WEST, normal);
    place(m_widgets.LblVAnValue, ROW_VAMPN, COL_INPUT1, EAST, normal);
    place(m_widgets.LblVAnExpected, ROW_VAMPN, COL_BUTTONS1, WEST, normal);
    place(m_widgets.LblVBiasExpected, ROW_VB_SHOW, COL_BUTTONS1, WEST, normal);
    place(m_widgets.LblCurrentText, ROW_CURRENT, COL_LABEL2, WEST, normal);
    place(m_widgets.LblCurrentValue, ROW_CURRENT, COL_INPUT2, EAST, normal);
    place(m_widgets.LblCurrentUnit, ROW_CURRENT, COL_BUTTONS2, WEST, normal);
    // Without margins, so that the indicator does not add to the height of the top row or the
    // width of the spacer column.
    place(m_widgets.ActivityBlinky, ROW_TOP, COL_SPACER, CENTRED, QMargins());
    place(m_widgets.AutoModeIndicator, ROW_AUTOMODE, COL_LABEL2, WEST, normal);
}

// Called once, from the constructor; a second call would double every connection and open each box
// twice.
void MainWindow::followLink()
{
    // Only the phase entered counts: the controls depend on where the link is, not on where it
    // came from.
    connect(&m_link, &DeviceLink::phaseChanged, this, [this](LinkPhase, LinkPhase to) { applyControlStates(to); });
    connect(&m_link, &DeviceLink::powerVersionFound, m_widgets.LblVersionValue, &QLabel::setText);
    connect(&m_link, &DeviceLink::tecVersionFound, m_widgets.LblVersionTEC, &QLabel::setText);
    connect(&m_link, &DeviceLink::statusRead, this, &MainWindow::showStatus);
    connect(&m_link, &DeviceLink::noConnection, this,
            [this] { showInfoBox(this, "Error!", "Could not identify NIVOR-PWR."); });
    connect(&m_link, &DeviceLink::connectionLost, this,
            [this] { showInfoBox(this, "Error!", "Connection to device lost. "); });
}

// Sets the buttons from the table entry for the phase. A phase without an entry leaves them all as
// they are.
void MainWindow::applyControlStates(LinkPhase phase)
{
    const auto states = controlStatesFor(phase);
    if (!states)
        return;
    m_widgets.BtnCloseExit->setEnabled(states->exit);
    m_widgets.BtnAutoConnect->setEnabled(states->autoConnect);
    // The operator's buttons share one flag and so change together.
    for (QPushButton *button : m_widgets.operatorButtons())
        button->setEnabled(states->operatorButtons);
}

// Draws the most complete result there is: the whole kit if present, else the status alone. With
// neither, the labels keep their earlier values.
void MainWindow::showStatus(const KitSession::Status &status)
{
    // The spinner moves only for an exchange that succeeded as a whole; a
    // failed one shows what came before its failing TEC value.
    if (status.kit) {
        m_display.funShowQuickStatus(*status.kit);
        m_display.funStepBlinky();
    } else if (status.status) {
        m_display.funShowQuickStatus(*status.status);
    }
}

// Shared by the button and the menu entry. As the entry is not disabled with the button, the link
// can get this call in phases where the button is off.
void MainWindow::funAutoConnect()
{
    m_link.funAutoConnect();
}

// Reached from the button, the menu and the stop signals. The link is told first, so that its
// worker is already ending when the main loop returns and endOfProgram() waits for it.
void MainWindow::funExit()
{
    m_link.exitLink();
    m_endMainLoop();
}

// Does not call m_endMainLoop: once the event is accepted the window closes, and Qt by default
// ends the main loop when the last window has closed.
void MainWindow::closeEvent(QCloseEvent *event)
{
    m_link.exitLink();
    event->accept();
}
