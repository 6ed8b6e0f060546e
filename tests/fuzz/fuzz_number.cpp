// The strict number reading; every finite number read goes back out in the
// number text form and reads back as the same double.
#include "fuzzinput.h"
#include "link/numbers.h"
#include "link/protocol.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto text = decodeUtf8(fuzzBytes(data, size));
    if (!text)
        return 0;
    const auto withNan = readNumber(*text, NanWords::Accept);
    const auto withoutNan = readNumber(*text, NanWords::Refuse);
    if (withoutNan && !withNan)
        __builtin_trap();
    if (withoutNan && std::isnan(*withoutNan))
        __builtin_trap();
    if (withNan && std::isfinite(*withNan)) {
        const QByteArray form = numberText(*withNan);
        const auto back = readNumber(QString::fromLatin1(form), NanWords::Refuse);
        if (!back || std::memcmp(&*back, &*withNan, sizeof(double)) != 0)
            __builtin_trap();
    }
    return 0;
}
