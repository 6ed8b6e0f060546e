#pragma once
#include "panelwidgets.h"
#include "link/kitstatus.h"
#include "link/quickstatus.h"
#include "switchstates.h"

#include <QString>

class StatusDisplay {
public:
    explicit StatusDisplay(PanelWidgets &widgets) : m_widgets(widgets) {}

    // Applies one quick status in its fixed order; stops at the first TEC
    // value that cannot be taken and reports false, keeping earlier updates.
    bool funShowQuickStatus(const QuickStatus &status);
    // The same for a status the link has parsed whole: nothing is read twice.
    bool funShowQuickStatus(const KitStatus &status);
    void funStepBlinky();

    // What the three state labels show, as the kit reported it.
    const SwitchStates &switches() const { return m_switches; }

    int stepcounter = 0;

private:
    struct Drawn;
    bool draw(const Drawn &drawn);

    PanelWidgets &m_widgets;
    SwitchStates m_switches;
};
