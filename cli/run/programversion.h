/*
 * Puts the program's name and its version together as one string.
 */
#pragma once
#include "version.h"

#include <string>

// "evalkit 1.0a"
inline std::string programVersion()
{
    // VER_MICRO is joined without a dot, as a suffix.
    return "evalkit " + std::to_string(VER_MAJOR) + "." + std::to_string(VER_MINOR) + VER_MICRO;
}
