// The first word of any decoded text.
#include "fuzzinput.h"
#include "link/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto text = decodeUtf8(fuzzBytes(data, size));
    if (!text)
        return 0;
    const auto word = firstWord(*text);
    // No word at all passes; isEmpty() comes first because front() and back() must not be called
    // on an empty string.
    if (word && (word->isEmpty() || word->front().isSpace() || word->back().isSpace()))
        __builtin_trap();
    return 0;
}
