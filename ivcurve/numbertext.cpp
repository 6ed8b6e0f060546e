/*
 * Formats a double to a number of significant digits.
 */
#include "numbertext.h"

#include <cstdio>

namespace iv {
std::string num(double value, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}
} // namespace iv
