// A candidate port that cannot be opened: one line on standard error names the
// port and the reason, and the panel shows the usual box. End to end, the
// panel runs as a process of its own (as an ordinary user where the situation
// needs one); the wording's choice of reason is checked over plain facts.
#include "link/openfailure.h"
#include "processsupport.h"
#include "sim/simkit.h"

#include <sys/stat.h>

Q_DECLARE_METATYPE(OpenFailureFacts)

class TestOpenFailure : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void reasonOnStandardError_data();
    void reasonOnStandardError();
    void reasonFromFacts_data();
    void reasonFromFacts();

private:
    QString m_lockFileToRemove;
};

namespace {

enum Situation { NoPermission, HeldByAnotherProcess, StaleLockOfAnotherUser };

// A PID that no process has: PIDs stay below pid_max.
qint64 unusedPid()
{
    QFile max("/proc/sys/kernel/pid_max");
    if (!max.open(QIODevice::ReadOnly))
        return 0;
    return max.readAll().trimmed().toLongLong();
}

} // namespace

void TestOpenFailure::cleanup()
{
    if (!m_lockFileToRemove.isEmpty())
        QFile::remove(m_lockFileToRemove);
    m_lockFileToRemove.clear();
}

void TestOpenFailure::reasonOnStandardError_data()
{
    QTest::addColumn<int>("situation");
    QTest::newRow("no permission (mode 000)") << int(NoPermission);
    QTest::newRow("held by another process") << int(HeldByAnotherProcess);
    QTest::newRow("stale lock file of another user") << int(StaleLockOfAnotherUser);
}

void TestOpenFailure::reasonOnStandardError()
{
    QFETCH(int, situation);
    sim::SimKit kit;
    const QString port = QString::fromStdString(kit.slavePath());
    QStringList expected;
    bool asOrdinaryUser = false;
    QProcess holder;

    switch (situation) {
    case NoPermission:
        // Root may open anything, so the panel runs as nobody then; the pty's
        // owner is shut out by mode 000 too.
        QCOMPARE(::chmod(kit.slavePath().c_str(), 0), 0);
        asOrdinaryUser = true;
        expected << "no permission";
        break;
    case HeldByAnotherProcess:
        holder.start(HOLDPORT_PATH, {port});
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
        expected << QString("another process (PID %1) holds it").arg(holder.processId());
        break;
    case StaleLockOfAnotherUser: {
        if (!runningAsRoot())
            QSKIP("needs root: the lock file must belong to a user other than the panel's");
        // Root's lock file of a process that has ended; the panel runs as
        // nobody, who may open the port but not remove root's file from the
        // sticky lock folder.
        const QString lockFile = portLockFilePath(port);
        QVERIFY(!lockFile.isEmpty());
        const qint64 pid = unusedPid();
        QVERIFY(pid > 0);
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        m_lockFileToRemove = lockFile;
        lock.write(QByteArray::number(pid) + "\nevalkit-panel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QCOMPARE(::chmod(kit.slavePath().c_str(), 0666), 0);
        asOrdinaryUser = true;
        expected << QString("the lock file %1").arg(lockFile) << QString("PID %1").arg(pid) << "may be removed";
        break;
    }
    }
    QProcess panel;
    startProgram(panel, PANELRUN_PATH, {port}, asOrdinaryUser);
    QVERIFY(panel.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(panel.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(panel.readAllStandardError());
    QVERIFY2(out.contains("box Error!|Could not identify NIVOR-PWR.\nnot connected\n"), qPrintable(out + err));
    QCOMPARE(out.count("box "), 1);

    const QStringList lines = err.split('\n');
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const QString &l) { return l.contains("Cannot open " + port + ": "); });
    QVERIFY2(line != lines.end(), qPrintable(err));
    for (const QString &fragment : expected)
        QVERIFY2(line->contains(fragment), qPrintable(*line + "\nlacks: " + fragment));
    QCOMPARE(err.count("Cannot open "), 1);
    QVERIFY(kit.received().empty());

    if (holder.state() != QProcess::NotRunning) {
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
    }
}

void TestOpenFailure::reasonFromFacts_data()
{
    QTest::addColumn<OpenFailureFacts>("facts");
    QTest::addColumn<QStringList>("expected");

    OpenFailureFacts base;
    base.port = "/dev/ttyUSB0";
    base.error = QSerialPort::PermissionError;
    base.errorText = "Permission error while locking the device";
    base.deviceGroup = "dialout";
    base.groupMayReadWrite = true;
    base.userId = 1000;
    base.ownPid = 99;
    PortLockFacts lock;
    lock.path = "/var/lock/LCK..ttyUSB0";
    lock.ownerUid = 0;
    lock.ownerName = "root";

    {
        auto facts = base;
        facts.lock = lock;
        facts.lock->pid = 4242;
        facts.lock->holderRunning = true;
        // QSerialPort checks the lock before the device: it is the reason even
        // when the device is shut too.
        facts.deviceAccessible = false;
        QTest::newRow("held, PID known") << facts << QStringList{"another process (PID 4242) holds it"};
        facts.lock->pid.reset();
        QTest::newRow("held, PID unreadable")
            << facts << QStringList{"another process holds it (lock file /var/lock/LCK..ttyUSB0)"};
        facts.lock->pid = 4242;
        facts.lock->holderRunning = false;
        QTest::newRow("holder ended, lock of another user")
            << facts
            << QStringList{"the lock file /var/lock/LCK..ttyUSB0", "(PID 4242)", "user \"root\"",
                           "may be removed: sudo rm /var/lock/LCK..ttyUSB0"};
    }
    {
        auto facts = base;
        facts.deviceAccessible = false;
        QTest::newRow("no permission, group may read and write")
            << facts << QStringList{"no permission", "group \"dialout\"", "sudo adduser $USER dialout", "udev rule"};
        facts.groupMayReadWrite = false;
        facts.deviceGroup = "tty";
        QTest::newRow("no permission, mode shuts the group out")
            << facts << QStringList{"no permission", "group \"tty\"", "udev rule"};
    }
    {
        auto facts = base;
        QTest::newRow("exclusive open without a lock file")
            << facts << QStringList{"another program holds it open"};
        facts.deviceExists = false;
        facts.error = QSerialPort::DeviceNotFoundError;
        QTest::newRow("unplugged") << facts << QStringList{"does not exist"};
        facts.deviceExists = true;
        facts.error = QSerialPort::ResourceError;
        facts.errorText = "Input/output error";
        QTest::newRow("other failure in Qt's words") << facts << QStringList{"Input/output error."};
    }
}

void TestOpenFailure::reasonFromFacts()
{
    QFETCH(OpenFailureFacts, facts);
    QFETCH(QStringList, expected);
    const QString line = describeOpenFailure(facts);
    QVERIFY2(line.startsWith("Cannot open /dev/ttyUSB0: "), qPrintable(line));
    QVERIFY(!line.contains('\n'));
    for (const QString &fragment : expected)
        QVERIFY2(line.contains(fragment), qPrintable(line + "\nlacks: " + fragment));
}

QTEST_GUILESS_MAIN(TestOpenFailure)
#include "tst_openfailure.moc"
