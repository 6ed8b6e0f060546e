#pragma once
#include "quickstatus.h"

// What the link worker asks of the window. Every call is made on the GUI
// thread through GuiDispatcher, never from the worker directly.
class LinkView {
public:
    virtual ~LinkView() = default;
    // false when a TEC value could not be taken; earlier updates stay.
    virtual bool funShowQuickStatus(const QuickStatus &status) = 0;
    virtual void funStepBlinky() = 0;
    // The modal "Connection to device lost. " box; returns when dismissed.
    virtual void showConnectionLost() = 0;
    virtual void setLostConnectionButtons() = 0;
};
