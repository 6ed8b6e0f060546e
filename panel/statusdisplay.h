#pragma once
#include "panelwidgets.h"
#include "quickstatus.h"

#include <QString>

// Fixed notation with exactly two decimals, correctly rounded from the
// double's exact value (ties to even); "inf", "-inf", "nan"; -0.001 gives
// "-0.00".
QString twoDecimals(double value);

class StatusDisplay {
public:
    explicit StatusDisplay(PanelWidgets &widgets) : w(widgets) {}

    // Applies one quick status in its fixed order; stops at the first TEC
    // value that cannot be taken and reports false, keeping earlier updates.
    bool funShowQuickStatus(const QuickStatus &status);
    void funStepBlinky();

    int stepcounter = 0;

private:
    PanelWidgets &w;
};
