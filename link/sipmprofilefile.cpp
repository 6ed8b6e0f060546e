// The SiPM profile's file: read only when it is a regular file of a
// calibration's size, and written under a name nobody holds.
#include "sipmprofile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What a file that is no regular file is, in words; empty for a regular one.
QString notRegular(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO (named pipe)");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

QString notAFile(const QString &what) { return QStringLiteral("is not a calibration: it is %1, not a file").arg(what); }

QString tooLarge(qint64 bytes)
{
    return QStringLiteral("is not a calibration: %1 bytes is far more than one holds (at most %2 MB)")
        .arg(bytes)
        .arg(SipmProfileLimits::MAX_FILE_BYTES / (1024 * 1024));
}

// Closes the descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file's bytes, or why they are not read.
} // namespace

std::variant<QByteArray, QString> readSipmProfileText(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The type first, from the name (a symlink followed): a FIFO is never
    // opened, since opening one for reading waits for a writer.
    struct stat named {};
    if (::stat(name.constData(), &named) != 0)
        return QStringLiteral("cannot be read: %1").arg(systemReason(errno));
    if (const QString what = notRegular(named.st_mode); !what.isEmpty())
        return notAFile(what);
    // O_NONBLOCK: should the name have become a FIFO since, the open does not wait.
    const Descriptor file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return QStringLiteral("cannot be read: %1").arg(systemReason(errno));
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0)
        return QStringLiteral("cannot be read: %1").arg(systemReason(errno));
    if (const QString what = notRegular(opened.st_mode); !what.isEmpty())
        return notAFile(what);
    if (opened.st_size > SipmProfileLimits::MAX_FILE_BYTES)
        return tooLarge(opened.st_size);
    // At most one byte more than allowed: a file that grew meanwhile is not read whole.
    QByteArray bytes(SipmProfileLimits::MAX_FILE_BYTES + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, std::size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QStringLiteral("cannot be read: %1").arg(systemReason(errno));
        if (n == 0)
            break;
        got += n;
    }
    if (got > SipmProfileLimits::MAX_FILE_BYTES)
        return tooLarge(got);
    bytes.truncate(got);
    return bytes;
}

namespace {

// "cal.json", "cal-1.json", "cal-2.json", …: the n-th name for path.
QString nameBeside(const QString &path, int n)
{
    if (n == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.dir().filePath(QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix));
}

// Gives the file at `from` the name `to` unless a file holds it: link()
// where the file system has hard links, else a rename that never replaces.
bool linkNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) == 0)
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

// How many names beside the one asked for are tried before giving up.
constexpr int NAMES_TRIED = 100;

} // namespace

std::variant<SipmProfile, QString> readSipmProfile(const QString &path)
{
    auto bytes = readSipmProfileText(path);
    if (const auto *why = std::get_if<QString>(&bytes))
        return *why;
    return parseSipmProfile(std::get<QByteArray>(bytes));
}

// The text goes to a temporary file first, flushed to the disk, and then
// takes its name by link(), which never replaces a file: the name is
// whole-or-absent for every reader, and a file that took it meanwhile stays.
QString writeSipmProfile(const QString &path, const SipmProfile &profile, QString *writtenTo)
{
    // Each scan as the profile's folder sees it: QDir gives an absolute path
    // where no relative one leads there (another drive). A name beside path
    // is in the same folder.
    SipmProfile written = profile;
    const QDir folder = QFileInfo(path).absoluteDir();
    for (SipmProfilePoint &point : written.points)
        if (!point.file.isEmpty())
            point.file = QDir::cleanPath(folder.relativeFilePath(QFileInfo(point.file).absoluteFilePath()));
    // What a reader would refuse is never written: a profile is a set point in waiting.
    const QByteArray text = sipmProfileJson(written);
    if (const auto parsed = parseSipmProfile(text); const auto *why = std::get_if<QString>(&parsed))
        return isSipmProfileSentence(*why) || why->startsWith(QLatin1String("its "))
                   ? QStringLiteral("the profile is not written: %1").arg(*why)
                   : QStringLiteral("the profile is not written: it %1").arg(*why);
    const QFileInfo target(path);
    QTemporaryFile temporary(target.dir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    if (!temporary.open())
        return temporary.errorString();
    if (temporary.write(text) != text.size() || !temporary.flush())
        return temporary.errorString();
    // Readable by the programs that use it, as a file written plainly is.
    if (::fchmod(temporary.handle(), 0644) != 0 || ::fsync(temporary.handle()) != 0)
        return systemReason(errno);
    const QByteArray from = QFile::encodeName(temporary.fileName());
    for (int n = 0; n < NAMES_TRIED; ++n) {
        const QString name = nameBeside(path, n);
        if (linkNoReplace(from, QFile::encodeName(name))) {
            if (writtenTo)
                *writtenTo = name;
            return {}; // the temporary name goes with `temporary`
        }
        if (errno != EEXIST)
            return systemReason(errno);
    }
    return QStringLiteral("%1 and the %2 names beside it are taken").arg(path).arg(NAMES_TRIED - 1);
}
