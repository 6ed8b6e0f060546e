// The version line after an identity.
#include "fuzzinput.h"
#include "link/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line = fuzzBytes(data, size);
    const auto value = versionValue(line);
    if (value && !line.contains(": "))
        __builtin_trap();
    return 0;
}
