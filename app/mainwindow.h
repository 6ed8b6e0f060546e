#pragma once
// The control panel: its widgets, menus and grid, the connection attempt and
// Exit. It is the link worker's view: every call of LinkView runs here on the
// GUI thread.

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

    PanelWidgets &widgets() { return w; }
    DeviceLink &link() { return m_link; }
    QGridLayout *grid() const { return m_grid; }
    StatusDisplay &display() { return m_display; }
    OperatorCommands &commands() { return m_commands; }

    // What ending the main loop means; tests replace it.
    void setEndMainLoop(std::function<void()> end) { m_endMainLoop = std::move(end); }

    void funAutoConnect();
    void funNoConnection();
    void funExit();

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
    void setConnectedButtons();

    PanelWidgets w;
    StatusDisplay m_display{w};
    OperatorCommands m_commands;
    DeviceLink m_link;
    PortEnumerator m_enumerate;
    InputQuarantine m_inputQuarantine;
    QGridLayout *m_grid = nullptr;
    std::function<void()> m_endMainLoop;
};
