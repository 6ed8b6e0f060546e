// The device backend on its own: the module loaded from the build folder
// through its entry points, against the tests' own evalkit-tango serving a
// simulated kit without a database on a loopback port (ended by its PID).
#include "processsupport.h"

#include "badprofiles.h"
#include "link/devicebackend.h"
#include "link/kitsession.h"
#include "link/numbers.h"
#include "sim/simkit.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <memory>

namespace {

constexpr int BOUND_MS = 30000; // generous: the machine may be busy
constexpr double RAMP_RATE = 2.0; // V/s, the device's

// The module's entry points, as evalkit finds them.
struct DeviceModule {
    void *handle = nullptr;
    DeviceAbiFunction abi = nullptr;
    OpenDeviceFunction open = nullptr;
    QString problem;

    DeviceModule()
    {
        // Kept loaded to the end: the kits it made live in its code.
        handle = dlopen(EVALKIT_DEVICE_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            problem = QString::fromLocal8Bit(dlerror());
            return;
        }
        abi = reinterpret_cast<DeviceAbiFunction>(dlsym(handle, DEVICE_ABI_SYMBOL));
        open = reinterpret_cast<OpenDeviceFunction>(dlsym(handle, OPEN_DEVICE_SYMBOL));
    }
};

DeviceModule &module()
{
    static DeviceModule loaded;
    return loaded;
}

// A loopback port nobody listens on just now.
quint16 freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A simulated kit served by the tests' own evalkit-tango, as test/evalkit/1.
class ServedKit {
public:
    ServedKit()
    {
        kit.setThermalTimeConstant(0.2);
        kit.settleTemperature();
    }
    ~ServedKit() { end(SIGTERM); }

    bool start()
    {
        const QString db = folder.filePath("test.db");
        QFile file(db);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("evalkit-tango/test/DEVICE/EvalKit: \"test/evalkit/1\"\n");
        file.write(QStringLiteral("test/evalkit/1->Port: \"%1\"\n").arg(QString::fromStdString(kit.slavePath())).toUtf8());
        file.write("test/evalkit/1->PollPeriod: 200\n");
        file.write(QStringLiteral("test/evalkit/1->RampRate: %1\n").arg(RAMP_RATE).toUtf8());
        file.close();
        port = freePort();
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(EVALKIT_TANGO, {"test", "-file=" + db, "-ORBendPoint",
                                     QStringLiteral("giop:tcp:127.0.0.1:%1").arg(port)});
        return waitForLine(server, "Ready to accept request", nullptr, BOUND_MS);
    }

    QString deviceName() const { return QStringLiteral("tango://127.0.0.1:%1/test/evalkit/1#dbase=no").arg(port); }

    // By its PID; SIGKILL for a server that dies without a word.
    void end(int signal)
    {
        if (server.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(server.processId()), signal);
        if (!server.waitForFinished(BOUND_MS)) {
            server.kill();
            server.waitForFinished();
        }
    }

    sim::SimKit kit;
    QTemporaryDir folder;
    QProcess server;
    quint16 port = 0;
};

// Another client's write, from PyTango (Debian's, under /usr/bin/python3).
bool writeFromAnotherClient(const QString &device, const QString &attribute, const QString &pythonValue)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start("/usr/bin/python3", {"-c",
                                      "import sys, tango\n"
                                      "tango.DeviceProxy(sys.argv[1]).write_attribute(sys.argv[2], eval(sys.argv[3]))",
                                      device, attribute, pythonValue});
    return client.waitForFinished(BOUND_MS) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

std::unique_ptr<Kit> openDevice(const QString &name, DeviceIdentity *identity, QString *error)
{
    char text[512] = {};
    Kit *kit = module().open(name.toUtf8().constData(), identity, text, sizeof text);
    *error = QString::fromUtf8(text);
    return std::unique_ptr<Kit>(kit);
}

// A status read on the port once the kit has settled: the bias at its set
// point, and the TEC line as it was at the exchange before.
std::optional<QuickStatus> settledStatusOnPort(sim::SimKit &kit)
{
    KitSession session;
    if (!session.open(QString::fromStdString(kit.slavePath())))
        return std::nullopt;
    std::optional<QuickStatus> before;
    std::optional<QuickStatus> settled;
    (void)QTest::qWaitFor([&] {
        const auto now = session.quickStatus();
        if (now.ok() && before && now.status->VBias == now.status->VBiasExp
            && now.status->TECStatus == before->TECStatus)
            settled = now.status;
        before = now.status;
        return settled.has_value();
    }, BOUND_MS);
    session.close();
    return settled;
}

bool sameTexts(const QuickStatus &a, const QuickStatus &b)
{
    return a.VBias == b.VBias && a.VBiasExp == b.VBiasExp && a.VAplus == b.VAplus && a.VAplusExp == b.VAplusExp
           && a.VAminus == b.VAminus && a.VAminusExp == b.VAminusExp && a.AmpsSupEn == b.AmpsSupEn
           && a.BiasSupEn == b.BiasSupEn && a.LowPowerStat == b.LowPowerStat && a.TempOKStat == b.TempOKStat
           && a.DarkModeStat == b.DarkModeStat && a.StartDefStat == b.StartDefStat
           && a.AutoModeStat == b.AutoModeStat && a.TECStatus == b.TECStatus;
}

QString described(const QuickStatus &s)
{
    return QStringList{s.VBias, s.VBiasExp, s.VAplus, s.VAplusExp, s.VAminus, s.VAminusExp, s.AmpsSupEn, s.BiasSupEn,
                       s.LowPowerStat, s.TempOKStat, s.DarkModeStat, s.StartDefStat, s.AutoModeStat, s.TECStatus}
        .join(" | ");
}

// Reads until the command's read-back confirms it, as the seam's
// confirmation does; every status seen along the way goes to seen.
bool confirmed(Kit &kit, const KitCommand &command, int boundMs, QList<Kit::Status> *seen = nullptr)
{
    return QTest::qWaitFor([&] {
        const Kit::Status status = kit.quickStatus();
        if (seen)
            seen->append(status);
        return status.kit && command.takenBy(*status.kit);
    }, boundMs);
}

} // namespace

class TestDeviceKit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statusReadsAsOnThePort();
    void setPointConfirmedAfterTheDevicesRamp();
    void refusedWithTheDevicesReason_data();
    void refusedWithTheDevicesReason();
    void offIsTheDevicesOwn();
    void runLockWithoutDatabaseSaysSo();
    void theDevicesCompensationIsNamed();
    void lostBehindTheDevice_data();
    void lostBehindTheDevice();
    void noServerNoKit();
};

void TestDeviceKit::initTestCase()
{
    QVERIFY2(module().handle, qPrintable(module().problem));
    QVERIFY(module().abi && module().open);
    QCOMPARE(module().abi(), DEVICE_BACKEND_ABI);
}

// The same kit read on its port, then through the device: the same texts,
// and the kit's identification.
void TestDeviceKit::statusReadsAsOnThePort()
{
    ServedKit served;
    served.kit.setSetpoints(27.5, -18.0);
    served.kit.settleTemperature();
    const auto onPort = settledStatusOnPort(served.kit);
    QVERIFY(onPort);
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    QCOMPARE(kit->linkName(), served.deviceName());
    QCOMPARE(identity.powerVersion, QStringLiteral("3f9a2c7e"));
    QCOMPARE(identity.tecVersion, std::optional<QString>(QStringLiteral("b41d08e5")));

    Kit::Status status;
    QVERIFY(QTest::qWaitFor([&] {
        status = kit->quickStatus();
        return status.ok();
    }, BOUND_MS));
    QVERIFY2(sameTexts(*status.status, *onPort),
             qPrintable(described(*status.status) + "\n  on the port: " + described(*onPort)));
    QCOMPARE(status.kit->vbiasSet, std::optional<double>(27.5));
    QCOMPARE(status.kit->temperatureSet, -18.0);
    QVERIFY(!kit->linkFailed());
}

// A set point written ramps at the device's RampRate: while it moves, no
// status confirms it (its set point reads CHANGING: it reads, marked as moving);
// once there, the read-back does, within the time the ramp needs.
void TestDeviceKit::setPointConfirmedAfterTheDevicesRamp()
{
    ServedKit served;
    served.kit.setSetpoints(20.0, -20.0);
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    Kit::Status before;
    QVERIFY(QTest::qWaitFor([&] {
        before = kit->quickStatus();
        return before.ok() && before.kit->vbiasSet;
    }, BOUND_MS));
    QCOMPARE(*before.kit->vbiasSet, 20.0);

    const KitCommand raise = KitCommand::setVBias(23.0);
    QCOMPARE(kit->send(raise), Kit::Sent::Sent);
    const auto extra = kit->extraConfirmTime(raise, *before.kit);
    QCOMPARE(extra.count(), qint64(1500)); // 3 V at 2 V/s
    QList<Kit::Status> seen;
    QVERIFY(confirmed(*kit, raise, BOUND_MS + int(extra.count()), &seen));
    const bool sawItMove = std::any_of(seen.begin(), seen.end(), [](const Kit::Status &s) {
        return s.kit && s.kit->vbiasSetMoving && s.kit->vbiasSet;
    });
    QVERIFY2(sawItMove, "no status while the device ramped read its set point as moving");
    QVERIFY(std::none_of(seen.begin(), seen.end() - 1, [&](const Kit::Status &s) {
        return s.kit && raise.takenBy(*s.kit);
    }));
    QCOMPARE(served.kit.state().vbiasSet, 23.0);

    const KitCommand darkMode = KitCommand::darkMode(true);
    QCOMPARE(kit->send(darkMode), Kit::Sent::Sent);
    QVERIFY(confirmed(*kit, darkMode, BOUND_MS));
    QVERIFY(served.kit.state().darkMode);
}

void TestDeviceKit::refusedWithTheDevicesReason_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("words");
    // Tango's own range check, from the attribute's configuration, and the device's.
    QTest::newRow("bias above its range") << "vbias 60" << QStringList{"API_WAttrOutsideLimit", "VBiasSetpoint"};
    QTest::newRow("bias not a number") << "vbias nan" << QStringList{"API_WAttrOutsideLimit", "NaN"};
    QTest::newRow("temperature above its range")
        << "temperature 60" << QStringList{"API_WAttrOutsideLimit", "TemperatureSetpoint"};
    QTest::newRow("profile that is none") << "profile {}" << QStringList{"EvalKit_Refused", "LoadCalibration refused"};
}

// Refused, not failed: the link is fine, the kit got nothing, and the reason
// is the device's own, quoted.
void TestDeviceKit::refusedWithTheDevicesReason()
{
    QFETCH(QString, what);
    QFETCH(QStringList, words);
    ServedKit served;
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    QVERIFY(QTest::qWaitFor([&] { return kit->quickStatus().ok(); }, BOUND_MS));
    served.kit.clearRecord();

    const QString word = what.section(' ', 0, 0);
    const QString argument = what.section(' ', 1);
    QString reason;
    if (word == "profile") {
        const Kit::Load load = kit->loadProfile(argument.toUtf8());
        QVERIFY(!load.loaded);
        reason = load.reason;
    } else {
        const double value = argument == "nan" ? std::nan("") : argument.toDouble();
        const KitCommand command = word == "vbias" ? KitCommand::setVBias(value) : KitCommand::setTemperature(value);
        const Kit::Sent sent = kit->send(command);
        reason = kit->refusal();
        QVERIFY2(sent == Kit::Sent::Refused, qPrintable(reason));
    }
    for (const QString &expected : words)
        QVERIFY2(reason.contains(expected), qPrintable(reason));
    QVERIFY2(reason.startsWith('"'), qPrintable(reason));
    QVERIFY(!kit->linkFailed());
    QVERIFY(kit->quickStatus().ok());
    for (const std::string &sent : served.kit.receivedTexts())
        QVERIFY2(sent == "PSQ?", sent.c_str());
}

// The device's Off, waited for until it reads OFF with the bias at 0 V, for
// as long as its ramp needs; and a profile it takes reads back in its
// Calibration.
void TestDeviceKit::offIsTheDevicesOwn()
{
    ServedKit served;
    served.kit.setSetpoints(3.0, -20.0);
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    QVERIFY(QTest::qWaitFor([&] { return kit->quickStatus().ok(); }, BOUND_MS));

    // The device's ramp from 3 V at 2 V/s outlasts the bound given: its time is added.
    const auto reached = kit->ownSafeState(std::chrono::milliseconds(500));
    QVERIFY2(reached == Kit::SafeState::Reached, qPrintable(kit->refusal()));
    QVERIFY(!served.kit.state().biasOn);
    QCOMPARE(served.kit.state().vbiasSet, 0.0);

    const QByteArray profile = QJsonDocument(badprofiles::goodProfile()).toJson();
    const Kit::Load load = kit->loadProfile(profile);
    QVERIFY2(load.loaded, qPrintable(load.reason));
}

void TestDeviceKit::runLockWithoutDatabaseSaysSo()
{
    ServedKit served;
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    const Kit::RunLock lock = kit->lockRun();
    QVERIFY(lock.held);
    QCOMPARE(lock.note, QStringLiteral("the device is reached without a database, so Tango cannot lock it: nothing "
                                       "stops another client from writing during this run"));
    kit->unlockRun();
}

// One compensator at a time: the device's own, while it is on, is named.
void TestDeviceKit::theDevicesCompensationIsNamed()
{
    ServedKit served;
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    QCOMPARE(kit->otherCompensator(), std::nullopt);
    QVERIFY(writeFromAnotherClient(served.deviceName(), "Compensation", "True"));
    QCOMPARE(kit->otherCompensator(), std::optional<QString>("the device's own Compensation"));
    QVERIFY(writeFromAnotherClient(served.deviceName(), "Compensation", "False"));
    QCOMPARE(kit->otherCompensator(), std::nullopt);
    QVERIFY(!kit->linkFailed());
}

void TestDeviceKit::lostBehindTheDevice_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("server killed") << "kill";
    QTest::newRow("kit unplugged behind the device") << "hangup";
}

// A server that no longer answers, and a kit the device lost: a lost link,
// failed status and failed sends alike.
void TestDeviceKit::lostBehindTheDevice()
{
    QFETCH(QString, how);
    ServedKit served;
    QVERIFY(served.start());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(served.deviceName(), &identity, &error);
    QVERIFY2(kit, qPrintable(error));
    QVERIFY(QTest::qWaitFor([&] { return kit->quickStatus().ok(); }, BOUND_MS));
    if (how == "kill")
        served.end(SIGKILL);
    else
        served.kit.hangUp();

    Kit::Status status;
    QVERIFY(QTest::qWaitFor([&] {
        status = kit->quickStatus();
        return !status.ok();
    }, BOUND_MS));
    QCOMPARE(status.failedAt, Kit::Step::Query);
    QVERIFY(status.portFailed);
    QVERIFY(kit->linkFailed());
    if (how == "kill") {
        QCOMPARE(kit->send(KitCommand::setVBias(1.0)), Kit::Sent::Failed);
        QVERIFY(!kit->refusal().isEmpty());
    }
}

// Nobody serves the name: no kit, and the sentence says which device.
void TestDeviceKit::noServerNoKit()
{
    const QString name = QStringLiteral("tango://127.0.0.1:%1/test/evalkit/1#dbase=no").arg(freePort());
    DeviceIdentity identity;
    QString error;
    const auto kit = openDevice(name, &identity, &error);
    QVERIFY(!kit);
    QVERIFY2(error.startsWith("the Tango device " + name + " does not answer"), qPrintable(error));
    QVERIFY2(!error.contains('\n'), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestDeviceKit)
#include "tst_devicekit.moc"
