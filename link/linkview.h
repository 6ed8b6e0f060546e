#pragma once
#include "connectionattempt.h"
#include "quickstatus.h"

// What the link asks of the window. The attempt's reports come on the GUI
// thread, where the attempt runs; every call the link worker makes comes
// through GuiDispatcher, never from the worker directly.
class LinkView : public AttemptView {
public:
    // An attempt blocks the window from attemptStarted() to
    // attemptFinished(): input that arrives meanwhile is dropped there, before
    // the hand-over or the failure box.
    virtual void attemptStarted() = 0;
    virtual void attemptFinished() = 0;
    virtual void setConnectedButtons() = 0;
    // The modal "Could not identify NIVOR-PWR." box; returns when dismissed.
    virtual void showNoConnection() = 0;
    virtual void enableAutoConnect() = 0;

    // false when a TEC value could not be taken; earlier updates stay.
    virtual bool funShowQuickStatus(const QuickStatus &status) = 0;
    virtual void funStepBlinky() = 0;
    // The modal "Connection to device lost. " box; returns when dismissed.
    virtual void showConnectionLost() = 0;
    virtual void setLostConnectionButtons() = 0;
};
