// The module's two exported functions, as link/devicebackend.h gives them;
// everything else in the module is hidden.
#include "devicekit.h"

#include "link/devicebackend.h"

#include <cstring>
#include <exception>

namespace {

// Leaves a NUL-terminated text in the caller's buffer, shortened to fit, or does nothing when
// there is no buffer to write to.
void writeError(const QString &why, char *error, std::size_t errorSize)
{
    if (!error || errorSize == 0)
        return;
    const QByteArray text = why.toUtf8();
    // One byte is kept for the terminator; the check above keeps errorSize - 1 from wrapping round
    // at 0. With errorSize 2 and a text starting with a two-byte character, length starts at 1 and
    // falls to 0.
    std::size_t length = std::min(static_cast<std::size_t>(text.size()), errorSize - 1);
    // Cut at a character's start, never inside a UTF-8 sequence.
    while (length > 0 && length < static_cast<std::size_t>(text.size()) && (text[length] & 0xC0) == 0x80)
        --length;
    std::memcpy(error, text.constData(), length);
    error[length] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int evalkit_device_abi() { return DEVICE_BACKEND_ABI; }

// Gives null with the reason in error, or a kit the caller then owns. Both catch blocks end here,
// so no exception crosses the C interface.
extern "C" __attribute__((visibility("default"))) Kit *evalkit_open_device(const char *name, DeviceIdentity *identity,
                                                                          char *error, std::size_t errorSize)
{
    try {
        auto opened = DeviceKit::open(QString::fromUtf8(name ? name : ""));
        if (auto *why = std::get_if<QString>(&opened)) {
            writeError(*why, error, errorSize);
            return nullptr;
        }
        auto kit = std::move(std::get<std::unique_ptr<DeviceKit>>(opened));
        // Read before release(), which leaves kit empty. On failure identity stays untouched.
        if (identity)
            *identity = kit->identity();
        return kit.release();
    } catch (const std::exception &e) {
        writeError(QStringLiteral("the Tango client failed: %1").arg(QString::fromUtf8(e.what())), error, errorSize);
    } catch (...) {
        writeError(QStringLiteral("the Tango client failed without a reason"), error, errorSize);
    }
    return nullptr;
}
