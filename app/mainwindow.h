#pragma once
// The control panel: its widgets, menus and grid. It draws what the link
// reports (every call of LinkView runs here on the GUI thread) and hands
// Autoconnect and Exit to the link.

#include "devicelink.h"
#include "discovery.h"
#include "inputquarantine.h"
#include "linkview.h"
#include "operatorcommands.h"
#include "panelwidgets.h"
#include "statusdisplay.h"

#include <QMainWindow>
#include <functional>

class QGridLayout;
class QMenu;
class QMenuBar;

class MainWindow : public QMainWindow, public LinkView {
    Q_OBJECT
public:
    static constexpr int BUTTONWIDTH = 20;
    static constexpr int ENTRYWIDTH = 10;
    static constexpr int ENTRYBORDER = 3;
    static constexpr int HPADDING = 2;
    static constexpr int VPADDING = 2;

    explicit MainWindow(PortEnumerator enumerate = systemPorts);
    ~MainWindow() override;

    PanelWidgets &widgets() { return m_widgets; }
    DeviceLink &link() { return m_link; }
    QGridLayout *grid() const { return m_grid; }
    OperatorCommands &commands() { return m_commands; }

    // What ending the main loop means; tests replace it.
    void setEndMainLoop(std::function<void()> end) { m_endMainLoop = std::move(end); }

    void funAutoConnect();
    void funExit();

    void showPowerVersion(const QString &version) override;
    void showTecVersion(const QString &version) override;
    void attemptStarted() override;
    void attemptFinished() override;
    void setConnectedButtons() override;
    void showNoConnection() override;
    void enableAutoConnect() override;
    bool funShowQuickStatus(const QuickStatus &status) override;
    void funStepBlinky() override;
    void showConnectionLost() override;
    void setLostConnectionButtons() override;

    QMenuBar *mbar = nullptr;
    QMenu *MenuProgram = nullptr, *MenuHelp = nullptr, *submenuHelpAbout = nullptr;

private:
    void buildMenus();
    void buildWidgets();
    void placeWidgets();

    PanelWidgets m_widgets;
    StatusDisplay m_display{m_widgets};
    OperatorCommands m_commands;
    DeviceLink m_link;
    InputQuarantine m_inputQuarantine;
    QGridLayout *m_grid = nullptr;
    std::function<void()> m_endMainLoop;
};
