// The status line as the kit may send it: any bytes.
#include "fuzzinput.h"
#include "link/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto status = parseStatusLine(fuzzBytes(data, size));
    if (status && status->AutoModeStat.isNull())
        __builtin_trap();
    return 0;
}
