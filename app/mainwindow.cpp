#include "mainwindow.h"

#include "handlerguard.h"
#include "helpboxes.h"
#include "helptopics.h"
#include "infobox.h"
#include "paddeditem.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>

namespace {

constexpr int ROW_VB_SHOW = 2;
constexpr int ROW_VB_SET = ROW_VB_SHOW + 1;
constexpr int ROW_VB_EN = ROW_VB_SET + 1;
constexpr int ROW_AMPS_EN = ROW_VB_EN + 1;
constexpr int ROW_VAMPP = ROW_AMPS_EN + 1;
constexpr int ROW_VAMPN = ROW_VAMPP + 1;
constexpr int ROW_DM = ROW_VAMPN + 1;
constexpr int ROW_VERSION = ROW_DM + 2;
constexpr int ROW_TEMP_SHOW = ROW_VB_SHOW;
constexpr int ROW_TEMP_SET = ROW_TEMP_SHOW + 1;
constexpr int ROW_TEMPOK = ROW_TEMP_SET + 1;
constexpr int ROW_POWERSUPPLY = ROW_TEMPOK + 1;
constexpr int ROW_CURRENT = ROW_POWERSUPPLY + 1;
constexpr int COL_LABEL1 = 0;
constexpr int COL_INPUT1 = COL_LABEL1 + 1;
constexpr int COL_BUTTONS1 = COL_INPUT1 + 1;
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
    QString escaped = text;
    return escaped.replace(u'&', QLatin1String("&&"));
}

} // namespace

MainWindow::MainWindow(PortEnumerator enumerate)
    : m_commands(w, [this](const QByteArray &command) { m_link.state().append(command); }),
      m_link(*this, this),
      m_enumerate(std::move(enumerate)),
      m_endMainLoop([] { QCoreApplication::quit(); })
{
    setWindowTitle("VARNO TO8 SiPM EvalKit");
    buildMenus();
    buildWidgets();
    placeWidgets();
}

MainWindow::~MainWindow()
{
    m_link.shutdown();
}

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

void MainWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);

    auto button = [&](QPushButton *&target, const char *name, const char *text, bool enabled, auto handler) {
        target = new QPushButton(text, central);
        target->setObjectName(name);
        target->setEnabled(enabled);
        target->setAutoDefault(false);
        target->setFixedWidth(target->fontMetrics().horizontalAdvance(QString(BUTTONWIDTH, u'0'))
                              + 2 * target->style()->pixelMetric(QStyle::PM_ButtonMargin));
        connect(target, &QPushButton::clicked, this, guarded(name, handler));
    };
    button(w.BtnAutoConnect, "BtnAutoConnect", "Autoconnect", true, [this] { funAutoConnect(); });
    button(w.BtnCloseExit, "BtnCloseExit", "Exit", true, [this] { funExit(); });
    button(w.BtnSetVB, "BtnSetVB", "Set new VBias", false, [this] { m_commands.funSetVB(); });
    button(w.BtnBiasToggle, "BtnBiasToggle", "Toggle Bias ON/OFF", false, [this] { m_commands.funToggleBias(); });
    button(w.BtnAmpsToggle, "BtnAmpsToggle", "Toggle Amps ON/OFF", false,
           [this] { m_commands.funToggleAmpSupply(); });
    button(w.BtnDMToggle, "BtnDMToggle", "Toggle DarkMode", false, [this] { m_commands.funToggleDarkMode(); });
    button(w.BtnNewTemp, "BtnNewTemp", "Set Temperature", false, [this] { m_commands.funSetTemp(); });

    auto entry = [&](QLineEdit *&target, const char *name) {
        target = new QLineEdit(central);
        target->setObjectName(name);
        target->setStyleSheet(QString("QLineEdit { border: %1px inset palette(mid); }").arg(ENTRYBORDER));
        target->setFixedWidth(target->fontMetrics().horizontalAdvance(QString(ENTRYWIDTH, u'0'))
                              + 2 * ENTRYBORDER + 4);
    };
    entry(w.InpNewVB, "InpNewVB");
    entry(w.InpNewTemperature, "InpNewTemperature");

    auto label = [&](QLabel *&target, const char *name, const QString &text) {
        target = new QLabel(text, central);
        target->setObjectName(name);
        target->setTextFormat(Qt::PlainText);
    };
    const QString placeholder = "-?-", expected = "/ -?-", blanks20(20, u' ');
    label(w.LblVBiasText, "LblVBiasText", "VBias: ");
    label(w.LblVBiasValue, "LblVBiasValue", placeholder);
    label(w.LblVBiasSet, "LblVBiasSet", "Set VBias: ");
    label(w.LblBiasText, "LblBiasText", "VBias Supply: ");
    label(w.LblBiasState, "LblBiasState", placeholder);
    label(w.LblAmpsText, "LblAmpsText", "Amp Supply: ");
    label(w.LblAmpsState, "LblAmpsState", placeholder);
    label(w.LblDMText, "LblDMText", "DarkMode: ");
    label(w.LblDMState, "LblDMState", placeholder);
    label(w.LblCurrentTempText, "LblCurrentTempText", "Current Temperature: ");
    label(w.LblCurrentTempValue, "LblCurrentTempValue", placeholder);
    label(w.LblCurrentTempExpected, "LblCurrentTempExpected", expected);
    label(w.LblSetTempTetxt, "LblSetTempTetxt", "Set Temperature: ");
    label(w.LblTempOKText, "LblTempOKText", "Temp. OK? ");
    label(w.LblTempOKValue, "LblTempOKValue", placeholder);
    label(w.LblVersionText, "LblVersionText", "Firmware Version: ");
    label(w.LblVersionValue, "LblVersionValue", placeholder);
    label(w.LblVersionTEC, "LblVersionTEC", placeholder);
    label(w.LblEmpty1, "LblEmpty1", blanks20);
    label(w.LblEmpty2, "LblEmpty2", blanks20);
    label(w.LblLowPowerText, "LblLowPowerText", "Power Supply: ");
    label(w.LblLowPowerValue, "LblLowPowerValue", placeholder);
    label(w.LblLowPowerInfo, "LblLowPowerInfo", placeholder);
    label(w.LblVApText, "LblVApText", "VAmp+: ");
    label(w.LblVApValue, "LblVApValue", placeholder);
    label(w.LblVApExpected, "LblVApExpected", expected);
    label(w.LblVAnText, "LblVAnText", "VAmp-: ");
    label(w.LblVAnValue, "LblVAnValue", placeholder);
    label(w.LblVAnExpected, "LblVAnExpected", expected);
    label(w.LblVBiasExpected, "LblVBiasExpected", expected);
    label(w.LblCurrentText, "LblCurrentText", "Current: ");
    label(w.LblCurrentValue, "LblCurrentValue", placeholder);
    label(w.LblCurrentUnit, "LblCurrentUnit", "mA");
    label(w.ActivityBlinky, "ActivityBlinky", " ");
    label(w.AutoModeIndicator, "AutoModeIndicator", " ");
}

void MainWindow::placeWidgets()
{
    m_grid = new QGridLayout(centralWidget());
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    // No row or column stretches: a larger window leaves the grid at its
    // natural size in the top left corner.
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    const QMargins normal(HPADDING, VPADDING + 2, HPADDING, VPADDING + 2);
    const QMargins topRow(HPADDING, VPADDING + 4, HPADDING, VPADDING + 4);
    auto place = [this](QWidget *widget, int row, int column, Qt::Alignment alignment, QMargins margins) {
        m_grid->addItem(new PaddedItem(widget, margins), row, column, 1, 1, alignment);
    };

    place(w.BtnAutoConnect, ROW_TOP, COL_LABEL1, CENTRED, topRow);
    place(w.BtnCloseExit, ROW_TOP, COL_BUTTONS2, CENTRED, topRow);
    place(w.BtnSetVB, ROW_VB_SET, COL_BUTTONS1, CENTRED, normal);
    place(w.BtnBiasToggle, ROW_VB_EN, COL_BUTTONS1, CENTRED, normal);
    place(w.BtnAmpsToggle, ROW_AMPS_EN, COL_BUTTONS1, CENTRED, normal);
    place(w.BtnDMToggle, ROW_DM, COL_BUTTONS1, CENTRED, normal);
    place(w.BtnNewTemp, ROW_TEMP_SET, COL_BUTTONS2, CENTRED, normal);

    place(w.InpNewVB, ROW_VB_SET, COL_INPUT1, CENTRED, normal);
    place(w.InpNewTemperature, ROW_TEMP_SET, COL_INPUT2, CENTRED, normal);

    place(w.LblVBiasText, ROW_VB_SHOW, COL_LABEL1, WEST, normal);
    place(w.LblVBiasValue, ROW_VB_SHOW, COL_INPUT1, EAST, normal);
    place(w.LblVBiasSet, ROW_VB_SET, COL_LABEL1, WEST, normal);
    place(w.LblBiasText, ROW_VB_EN, COL_LABEL1, WEST, normal);
    place(w.LblBiasState, ROW_VB_EN, COL_INPUT1, EAST, normal);
    place(w.LblAmpsText, ROW_AMPS_EN, COL_LABEL1, WEST, normal);
    place(w.LblAmpsState, ROW_AMPS_EN, COL_INPUT1, EAST, normal);
    place(w.LblDMText, ROW_DM, COL_LABEL1, WEST, normal);
    place(w.LblDMState, ROW_DM, COL_INPUT1, EAST, normal);
    place(w.LblCurrentTempText, ROW_TEMP_SHOW, COL_LABEL2, WEST, normal);
    place(w.LblCurrentTempValue, ROW_TEMP_SHOW, COL_INPUT2, EAST, normal);
    place(w.LblCurrentTempExpected, ROW_TEMP_SHOW, COL_BUTTONS2, WEST, normal);
    place(w.LblSetTempTetxt, ROW_TEMP_SET, COL_LABEL2, WEST, normal);
    place(w.LblTempOKText, ROW_TEMPOK, COL_LABEL2, WEST, normal);
    place(w.LblTempOKValue, ROW_TEMPOK, COL_INPUT2, EAST, normal);
    place(w.LblVersionText, ROW_VERSION, COL_LABEL2, WEST, normal);
    place(w.LblVersionValue, ROW_VERSION, COL_INPUT2, EAST, normal);
    place(w.LblVersionTEC, ROW_VERSION, COL_BUTTONS2, WEST, normal);
    place(w.LblEmpty1, ROW_SPACER1, COL_SPACER, CENTRED, normal);
    place(w.LblEmpty2, ROW_SPACER2, COL_SPACER, CENTRED, normal);
    place(w.LblLowPowerText, ROW_POWERSUPPLY, COL_LABEL2, WEST, normal);
    place(w.LblLowPowerValue, ROW_POWERSUPPLY, COL_INPUT2, CENTRED, normal);
    place(w.LblLowPowerInfo, ROW_POWERSUPPLY, COL_BUTTONS2, WEST, normal);
    place(w.LblVApText, ROW_VAMPP, COL_LABEL1, WEST, normal);
    place(w.LblVApValue, ROW_VAMPP, COL_INPUT1, EAST, normal);
    place(w.LblVApExpected, ROW_VAMPP, COL_BUTTONS1, WEST, normal);
    place(w.LblVAnText, ROW_VAMPN, COL_LABEL1, WEST, normal);
    place(w.LblVAnValue, ROW_VAMPN, COL_INPUT1, EAST, normal);
    place(w.LblVAnExpected, ROW_VAMPN, COL_BUTTONS1, WEST, normal);
    place(w.LblVBiasExpected, ROW_VB_SHOW, COL_BUTTONS1, WEST, normal);
    place(w.LblCurrentText, ROW_CURRENT, COL_LABEL2, WEST, normal);
    place(w.LblCurrentValue, ROW_CURRENT, COL_INPUT2, EAST, normal);
    place(w.LblCurrentUnit, ROW_CURRENT, COL_BUTTONS2, WEST, normal);
    place(w.ActivityBlinky, ROW_TOP, COL_SPACER, CENTRED, QMargins());
    place(w.AutoModeIndicator, ROW_AUTOMODE, COL_LABEL2, WEST, normal);
}

void MainWindow::funAutoConnect()
{
    // While a link runs, its worker alone uses the port: the menu entry then
    // does nothing (the button is disabled).
    if (m_link.running())
        return;
    // Clicks and keys made while the attempt blocks the window are dropped
    // when the identification ends, never replayed onto the controls.
    m_inputQuarantine.begin();
    const auto lifted = qScopeGuard([this] { m_inputQuarantine.finish(); }); // also on an exception
    m_link.state().kill = false;
    const QStringList portlist = candidatePorts(m_enumerate());
    LinePort &ser = m_link.ser();
    bool connection_established = false;
    for (const QString &port : portlist) {
        const Identification id = identifyCandidate(ser, port);
        if (id.powerVersion)
            w.LblVersionValue->setText(*id.powerVersion);
        if (id.connected) {
            if (id.tecVersion)
                w.LblVersionTEC->setText(*id.tecVersion);
            connection_established = true;
            break;
        }
        // Never keep another device's port open while trying the next one.
        ser.close();
    }
    m_inputQuarantine.finish();
    if (!connection_established)
        return funNoConnection();
    m_link.start();
    setConnectedButtons();
}

void MainWindow::funNoConnection()
{
    showInfoBox(this, "Error!", "Could not identify NIVOR-PWR.");
    m_link.ser().close();
    w.BtnAutoConnect->setEnabled(true);
}

void MainWindow::funExit()
{
    // A running worker closes its own port once it sees kill; the GUI thread
    // never waits for it here.
    if (m_link.running())
        m_link.state().requestKill();
    else
        m_link.ser().close();
    m_endMainLoop();
}

void MainWindow::setConnectedButtons()
{
    w.BtnCloseExit->setEnabled(true);
    w.BtnAutoConnect->setEnabled(false);
    for (QPushButton *button : {w.BtnSetVB, w.BtnBiasToggle, w.BtnAmpsToggle, w.BtnDMToggle, w.BtnNewTemp})
        button->setEnabled(true);
}

void MainWindow::setLostConnectionButtons()
{
    w.BtnCloseExit->setEnabled(true);
    w.BtnAutoConnect->setEnabled(true);
    for (QPushButton *button : {w.BtnSetVB, w.BtnBiasToggle, w.BtnAmpsToggle, w.BtnDMToggle, w.BtnNewTemp})
        button->setEnabled(false);
}

bool MainWindow::funShowQuickStatus(const QuickStatus &status)
{
    return m_display.funShowQuickStatus(status);
}

void MainWindow::funStepBlinky()
{
    m_display.funStepBlinky();
}

void MainWindow::showConnectionLost()
{
    showInfoBox(this, "Error!", "Connection to device lost. ");
}
