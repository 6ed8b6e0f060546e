// The TEC line and its three values, taken in the display's order.
#include "fuzzinput.h"
#include "link/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto tec = decodeTecLine(fuzzBytes(data, size));
    if (!tec)
        return 0;
    const auto temperature = takeTecTemp(*tec);
    const auto setTemperature = takeTecTempExp(*tec);
    const auto current = takeTecCurrent(*tec);
    // A value that is taken is one word: never empty, never holding a blank.
    for (const auto &word : {temperature ? *temperature : QString("x"), current ? *current : QString("x")})
        if (word.isEmpty() || word.contains(u' '))
            __builtin_trap();
    if (setTemperature && setTemperature->word.isEmpty())
        __builtin_trap();
    return 0;
}
