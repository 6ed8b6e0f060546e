/*
 * Turns a failed open of a serial port into one line that tells the user the cause.
 * observeOpenFailure gathers the facts from the lock file, the device node and the process's own
 * ids, and describeOpenFailure picks the wording from those facts without touching the system.
 * reportOpenFailure runs the two in turn and prints the result. The facts are a snapshot, so they
 * have to be gathered soon after the failure, before the other program lets go of the port.
 */
#include "openfailure.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folders QSerialPort tries, in its order.
const char *const LOCK_FOLDERS[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                    "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};

// Signal 0 delivers nothing and only tests whether the process can be signalled. The test for a
// positive PID comes first because kill() takes 0 and negative numbers as process groups.
bool processRunning(qint64 pid)
{
    // EPERM: it runs, as another user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

PortLockFacts observeLock(const QString &path)
{
    PortLockFacts lock;
    lock.path = path;
    QFile file(path);
    // A file that cannot be opened, or whose first line is not a positive number, leaves pid empty
    // and holderRunning false.
    if (file.open(QIODevice::ReadOnly)) {
        // Qt writes the PID on the first line; uucp-style files pad it with blanks.
        bool ok = false;
        // Trimming takes off the padding and the line feed, so "      4321\n" reads as 4321.
        const qint64 pid = file.readLine(64).trimmed().toLongLong(&ok);
        if (ok && pid > 0) {
            lock.pid = pid;
            lock.holderRunning = processRunning(pid);
        }
    }
    struct stat info {};
    // stat() needs no read permission on the file itself, so the owner can be known even when the
    // PID is not.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        lock.ownerUid = uint(info.st_uid);
        const passwd *owner = ::getpwuid(info.st_uid);
        // A user id without a passwd entry gives a null pointer, and the number then stands in for
        // the name.
        lock.ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(info.st_uid);
    }
    return lock;
}

} // namespace

QString portLockFilePath(const QString &portPath)
{
    QString name = portPath.startsWith(QLatin1String("/dev/")) ? portPath.mid(5) : portPath;
    // A port in a subfolder must still give a single file name: /dev/serial/by-id/x becomes
    // serial_by-id_x.
    name.replace(u'/', u'_');
    for (const char *folder : LOCK_FOLDERS) {
        const QFileInfo info(QString::fromLatin1(folder));
        // A folder that does not exist is neither readable nor writable, so it is passed over like
        // a forbidden one.
        if (info.isReadable() && info.isWritable())
            return QString::fromLatin1(folder) + QLatin1String("/LCK..") + name;
    }
    return {};
}

OpenFailureFacts observeOpenFailure(const QString &port, QSerialPort::SerialPortError error,
                                    const QString &errorText)
{
    OpenFailureFacts facts;
    facts.port = port;
    facts.error = error;
    facts.errorText = errorText;
    // The effective id is the one that file permissions are checked against.
    facts.userId = uint(::geteuid());
    facts.ownPid = ::getpid();

    const QString lockPath = portLockFilePath(port);
    facts.lockFolderFound = !lockPath.isEmpty();
    // lock stays empty without a lock file, and describeOpenFailure then goes straight to the
    // folder and device checks.
    if (facts.lockFolderFound && QFileInfo::exists(lockPath))
        facts.lock = observeLock(lockPath);

    const QByteArray device = QFile::encodeName(port);
    struct stat info {};
    facts.deviceExists = ::stat(device.constData(), &info) == 0;
    // Without a device the fields below keep their defaults, deviceAccessible true among them, so
    // deviceExists has to be looked at first.
    if (facts.deviceExists) {
        const group *owner = ::getgrgid(info.st_gid);
        facts.deviceGroup = owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
        // Both group bits must be set: mode 0660 passes, while 0640 leaves only the read bit and
        // fails.
        facts.groupMayReadWrite = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        // AT_EACCESS checks with the effective ids, in line with userId; plain access() would use
        // the real ones.
        facts.deviceAccessible = ::faccessat(AT_FDCWD, device.constData(), R_OK | W_OK, AT_EACCESS) == 0;
    }
    return facts;
}

QString describeOpenFailure(const OpenFailureFacts &f)
{
    const QString head = QLatin1String("Cannot open ") + f.port + QLatin1String(": ");
    // QSerialPort takes the lock before it opens the device, so another
    // opener's lock file is the reason whenever there is one.
    if (f.lock) {
        const PortLockFacts &lock = *f.lock;
        // This comes before the running check, because the program's own PID is running too and
        // would be reported as another process.
        if (lock.pid && *lock.pid == f.ownPid)
            return head + QLatin1String("this program already holds it open.");
        if (lock.pid && lock.holderRunning)
            return head + QString("another process (PID %1) holds it; close that program and try again.").arg(*lock.pid);
        if (!lock.pid)
            return head
                   + QString("another process holds it (lock file %1); close that program and try again.").arg(lock.path);
        // Only a recorded PID that no longer runs gets this far. If the lock file belongs to this
        // user, it does not explain the failure, and the checks below go on to look for another
        // cause.
        if (lock.ownerUid && *lock.ownerUid != f.userId)
            return head
                   + QString("the lock file %1 was left behind by a process that has ended (PID %2) and belongs to "
                             "user \"%3\", so this user cannot replace it; it may be removed: sudo rm %1")
                         .arg(lock.path)
                         .arg(*lock.pid)
                         .arg(lock.ownerName);
    }
    if (!f.lockFolderFound)
        return head + QLatin1String("no lock folder (/var/lock, /run/lock) that this user may write.");
    if (!f.deviceExists)
        return head + QLatin1String("the device does not exist (unplugged?).");
    if (!f.deviceAccessible) {
        // Joining the group helps only if the group may both read and write the device; otherwise
        // the advice below leaves it out.
        if (f.groupMayReadWrite)
            return head
                   + QString("no permission: the device belongs to group \"%1\" and this login is not in it; run "
                             "\"sudo adduser $USER %1\" and log in again, or install the udev rule that the evalkit "
                             "package ships.")
                         .arg(f.deviceGroup);
        return head
               + QString("no permission: the device (group \"%1\") lets this user neither read nor write it; "
                         "install the udev rule that the evalkit package ships, or ask the administrator for access.")
                     .arg(f.deviceGroup);
    }
    // The device may be opened, yet the kernel refused: another program
    // holds it open exclusively, without a lock file.
    if (f.error == QSerialPort::PermissionError)
        return head + QLatin1String("another program holds it open; close that program and try again.");
    return head + f.errorText + QLatin1Char('.');
}

void reportOpenFailure(const QString &port, QSerialPort::SerialPortError error, const QString &errorText)
{
    QTextStream err(stderr);
    const QString program = QCoreApplication::applicationName();
    if (!program.isEmpty())
        err << program << ": ";
    // Qt::endl also flushes, so the line is out before the program goes on or ends.
    err << describeOpenFailure(observeOpenFailure(port, error, errorText)) << Qt::endl;
}
