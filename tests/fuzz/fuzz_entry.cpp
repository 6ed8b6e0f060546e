// What an operator may type into an entry, then clamped into a set-point range.
#include "link/entrynumber.h"
#include "fuzzinput.h"
#include "link/numbers.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    const auto value = ParseEntryNumber(text);
    if (!value)
        return 0;
    if (std::isnan(*value))
        __builtin_trap();
    const double clamped = ClampNumber(*value, -273.15, 30.0);
    if (!(clamped >= -273.15 && clamped <= 30.0))
        __builtin_trap();
    if (numberText(clamped).isEmpty())
        __builtin_trap();
    return 0;
}
