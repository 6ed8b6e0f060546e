/*
 * Opens a kit through a shared module that is loaded at run time. The first module file found
 * beside the executable, or in the library folder relative to it, is loaded, its interface number
 * is compared, and only then is its open function called. Each failure on the way comes back as a
 * line of text in place of the device.
 */
#include "deviceloader.h"

#include "link/devicebackend.h"

#include <QFileInfo>
#include <array>
#include <dlfcn.h>

namespace {

// The folder of the running executable, as the kernel names it (symbolic
// links resolved), so that neither PATH nor the current folder decides.
QString executableFolder()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

struct LoadedModule {
    void *handle = nullptr;
    QString path;
    QString failure; // when handle is null and the file was there
};

// A file that exists but fails to load ends the search; the next place is not tried. An empty path
// in the result therefore means that no file was found, which openDevice reports differently from
// a failed load.
LoadedModule loadModule()
{
    for (const QString &path : deviceBackendPlaces()) {
        if (!QFileInfo::exists(path))
            continue;
        // RTLD_LOCAL: the module's Tango and ORB symbols stay its own.
        void *handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return {nullptr, path, QString::fromLocal8Bit(dlerror())};
        return {handle, path, {}};
    }
    return {};
}

} // namespace

QStringList deviceBackendPlaces()
{
    const QString folder = executableFolder();
    return {folder + u'/' + QLatin1String(DEVICE_BACKEND_FILE),
            folder + u'/' + QLatin1String(EVALKIT_BIN_TO_BACKEND) + u'/' + QLatin1String(DEVICE_BACKEND_FILE)};
}

QString missingBackendText()
{
    return QStringLiteral("--device needs the device backend, which the evalkit-tango package installs: sudo apt "
                          "install evalkit-tango");
}

std::variant<OpenedDevice, QString> openDevice(const QString &name)
{
    const LoadedModule module = loadModule();
    if (!module.handle) {
        if (module.path.isEmpty())
            return missingBackendText();
        return QStringLiteral("the device backend %1 could not be loaded (%2); reinstall evalkit-tango")
            .arg(module.path, module.failure);
    }
    // dlsym returns untyped addresses, so nothing checks the signatures. The null tests come
    // before the call of abi(), and the number must match before open() is called with this
    // program's idea of its parameters.
    const auto abi = reinterpret_cast<DeviceAbiFunction>(dlsym(module.handle, DEVICE_ABI_SYMBOL));
    const auto open = reinterpret_cast<OpenDeviceFunction>(dlsym(module.handle, OPEN_DEVICE_SYMBOL));
    if (!abi || !open || abi() != DEVICE_BACKEND_ABI)
        return QStringLiteral("the device backend %1 was built for another evalkit; install evalkit and "
                              "evalkit-tango of the same version")
            .arg(module.path);
    DeviceIdentity identity;
    std::array<char, 1024> error{};
    Kit *kit = open(name.toUtf8().constData(), &identity, error.data(), error.size());
    if (!kit) {
        // The buffer starts zeroed, so an untouched one reads as empty and gets the general
        // message. Setting the last byte ends the text even if the module filled all 1024.
        error.back() = '\0';
        const QString why = QString::fromUtf8(error.data());
        return why.isEmpty() ? QStringLiteral("the device %1 could not be opened").arg(name) : why;
    }
    OpenedDevice opened;
    // Takes ownership of the raw pointer. The module's handle is not closed, since the kit's code
    // lives in it.
    opened.kit.reset(kit);
    opened.info.linkName = kit->linkName();
    opened.info.usbSerial = identity.kitSerial;
    opened.info.powerVersion = identity.powerVersion;
    opened.info.tecVersion = identity.tecVersion;
    opened.info.viaDevice = true;
    return opened;
}
