#pragma once
// The control panel: its widgets, menus and grid. It draws what the link
// reports (the link's signals, on the GUI thread), enables the controls by
// the link's phase, and hands Autoconnect and Exit to the link.

#include "panel/engine/devicelink.h"
#include "link/discovery.h"
#include "panel/operatorcommands.h"
#include "panel/panelwidgets.h"
#include "panel/statusdisplay.h"

#include <QMainWindow>
#include <functional>

class QGridLayout;
class QMenu;
class QMenuBar;

class MainWindow : public QMainWindow {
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

    QMenuBar *mbar = nullptr;
    QMenu *MenuProgram = nullptr, *MenuHelp = nullptr, *submenuHelpAbout = nullptr;

protected:
    // The title-bar button ends the program as Exit does: the link goes quiet
    // at once, whatever it was doing.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildWidgets();
    void buildButtons(QWidget *central);
    void buildEntries(QWidget *central);
    void buildLabels(QWidget *central);
    void placeWidgets();
    void followLink();
    // The control-state table applied for one phase of the link.
    void applyControlStates(LinkPhase phase);
    void showStatus(const KitSession::Status &status);

    PanelWidgets m_widgets;
    StatusDisplay m_display{m_widgets};
    OperatorCommands m_commands;
    DeviceLink m_link;
    QGridLayout *m_grid = nullptr;
    std::function<void()> m_endMainLoop;
};
