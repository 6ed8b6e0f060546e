#pragma once
// After the main loop: a worker still running ends quietly and is joined
// before the window goes. One that has not returned within the bound must
// not hold the program: the process then ends without unwinding.

#include "mainwindow.h"

#include <cstdio>
#include <cstdlib>

inline int endOfProgram(MainWindow &window, int result)
{
    if (!window.link().shutdown(DeviceLink::END_JOIN_BOUND)) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
