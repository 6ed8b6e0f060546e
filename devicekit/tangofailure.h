#pragma once
// A Tango call that failed, told apart as the seam needs it: the device (or
// Tango's access control, or another client's lock) refused it, or the link
// to the server failed (it does not answer, it timed out, it is gone).

#include <QString>
#include <tango.h>

struct TangoFailure {
    bool linkFailed = false;
    // The device's own words: "<desc>" (<reason>), from the first error of
    // the stack, which names what refused it.
    QString reason;
};

TangoFailure tangoFailure(const Tango::DevFailed &failed);
