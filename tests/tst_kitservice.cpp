// The kit service against the simulated kit on a pty: the ramp never moves
// the bias set point faster than its rate, writes from several threads reach
// the kit in the order asked, a lost kit is found again on another port
// without any set point sent again, and off() reaches the safe state from
// every state. The pure pieces (port choice, request checks) by tables; the
// ramp's own tables are tst_biasramp's.
#include "biassetpoints.h"
#include "service/kitports.h"
#include "service/kitservice.h"
#include "link/lineport.h"
#include "ramprule.h"
#include "service/requestchecks.h"
#include "sim/simkit.h"

#include <QtTest>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>

using namespace std::chrono_literals;

namespace {

using Clock = sim::Clock;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Scheduling on a loaded machine (sanitizers, parallel suites) can delay a
// command between the service's clock and the kit's record, so a step may
// look up to this much early. A ramp that is too fast still shows over the
// seconds a ramp lasts, and a jump at once.
constexpr double RECORD_JITTER_S = 0.15;

PortEntry simPort(const sim::SimKit &kit, const QString &serial = QStringLiteral("NI4711"))
{
    return {QString::fromStdString(kit.slavePath()), QStringLiteral("simulated kit"), serial};
}

// The ports present, changed by the test while the service runs.
class PortList {
public:
    void set(QList<PortEntry> ports)
    {
        std::lock_guard lock(m_mutex);
        m_ports = std::move(ports);
    }
    PortEnumerator enumerator()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            return m_ports;
        };
    }

private:
    std::mutex m_mutex;
    QList<PortEntry> m_ports;
};

KitServiceConfig configFor(PortList &ports, double rampRate)
{
    KitServiceConfig config;
    config.serialNumber = QStringLiteral("NI4711");
    config.pollPeriod = 100ms;
    config.rampRate = rampRate;
    config.retryPeriod = 200ms;
    config.enumerate = ports.enumerator();
    return config;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

bool connected(const KitService &service)
{
    return service.snapshot().link == KitSnapshot::Link::Connected;
}

struct SetPoint {
    Clock::time_point at;
    double volts;
};

std::vector<SetPoint> vbiasCommands(const std::vector<sim::ReceivedLine> &record)
{
    std::vector<SetPoint> out;
    for (const auto &point : biasSetPointsIn(record))
        out.push_back({point.at, point.volts});
    return out;
}

// Every pair of set points, the start included, lies within the rate: the
// ramp steps by at most rate × tick, once a tick, so over any time it moves
// no more than the rate allows in that time and one tick more.
void verifyRateHeld(const SetPoint &start, const std::vector<SetPoint> &steps, double rate)
{
    const double tick = std::chrono::duration<double>(KitLimits::RAMP_TICK).count();
    std::vector<SetPoint> all{start};
    all.insert(all.end(), steps.begin(), steps.end());
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const double seconds = std::chrono::duration<double>(all[j].at - all[i].at).count();
            const double allowed = rate * (seconds + tick + RECORD_JITTER_S);
            const double moved = std::abs(all[j].volts - all[i].volts);
            if (moved > allowed)
                QFAIL(qPrintable(QStringLiteral("%1 V to %2 V in %3 s at %4 V/s")
                                     .arg(all[i].volts).arg(all[j].volts).arg(seconds).arg(rate)));
        }
}

std::vector<std::string> textsOf(const std::vector<sim::ReceivedLine> &record)
{
    std::vector<std::string> out;
    for (const auto &line : record)
        out.push_back(line.text);
    return out;
}

bool anyLine(const std::vector<sim::ReceivedLine> &record, const std::string &text)
{
    return std::any_of(record.begin(), record.end(), [&](const auto &line) { return line.text == text; });
}

std::size_t indexOf(const std::vector<std::string> &texts, const std::string &text, std::size_t from = 0)
{
    for (std::size_t i = from; i < texts.size(); ++i)
        if (texts[i] == text)
            return i;
    return texts.size();
}

// The lines a client's writes produced: everything but identification and polling.
std::vector<std::string> writesIn(const std::vector<std::string> &texts)
{
    std::vector<std::string> out;
    for (const auto &text : texts)
        if (text != "PSQ?" && text != "PV?" && text != "1:v?")
            out.push_back(text);
    return out;
}

using Write = std::function<std::optional<QString>(KitService &)>;

// What most tests set up: a simulated kit, listed as the only port, and a
// service for it at the test's ramp rate. A test changes the kit and the
// configuration first, then starts the service.
struct ServiceOnKit {
    explicit ServiceOnKit(double rampRate)
    {
        ports.set({simPort(kit)});
        config = configFor(ports, rampRate);
    }
    // The kit by its port path rather than by its serial number.
    void byPortPath()
    {
        ports.set({});
        config.serialNumber.clear();
        config.port = QString::fromStdString(kit.slavePath());
    }
    // The service as configured, made at the first call.
    KitService &service()
    {
        if (!made)
            made = std::make_unique<KitService>(config);
        return *made;
    }
    // Starts the service; true once it has connected to the kit.
    bool start()
    {
        service().start();
        return waitFor([this] { return connected(*made); });
    }

    sim::SimKit kit;
    PortList ports;
    KitServiceConfig config;
    std::unique_ptr<KitService> made;
};

} // namespace

Q_DECLARE_METATYPE(PortEntry)
Q_DECLARE_METATYPE(Write)

class TestKitService : public QObject {
    Q_OBJECT
private slots:
    void portChoice_data();
    void portChoice();
    void setPointChecks_data();
    void setPointChecks();

    void connectsAndPolls_data();
    void connectsAndPolls();
    void rampRateHeldThroughRetarget();
    void longPollPeriodStillStepsByTheTick();
    void rampGoesOnUnderAStreamOfWrites();
    void refusedStepStopsTheRamp();
    void stopHoldsTheSetPoint();
    void stopDuringAStepSettlesWhereItLands();
    void writesFromSeveralThreadsArriveInOrder();
    void badWritesAreRefusedAndNothingSent_data();
    void badWritesAreRefusedAndNothingSent();
    void tempOkAllowsLoweringOnly();
    void reconnectsOnANewPtyAfterHangUp();
    void faultIsRetriedOnTheSamePort_data();
    void faultIsRetriedOnTheSamePort();
    void offFromAnyState_data();
    void offFromAnyState();
    void endsWhileTheKitIsSilent();
    void interlockCarriesOutOffAfterTempLoss();
    void compensationFollowsTheTemperature();
    void compensationHoldsWithoutATrustedTemperature();
    void compensationHoldsAfterAJump();
    void lateOrLeftoverRepliesKeepTheLink_data();
    void lateOrLeftoverRepliesKeepTheLink();
    void profileLoadsTheModelInOneChange();
};

void TestKitService::portChoice_data()
{
    QTest::addColumn<QList<PortEntry>>("ports");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("path"); // empty: no port, a reason instead
    const PortEntry kitA{"/dev/ttyUSB0", "FT230X", "NI4711"};
    const PortEntry kitB{"/dev/ttyUSB1", "FT230X", "ni0815"};
    const PortEntry other{"/dev/ttyUSB2", "modem", "XNI999"};
    QTest::newRow("the only candidate") << QList<PortEntry>{other, kitA} << "" << "/dev/ttyUSB0";
    QTest::newRow("no candidate") << QList<PortEntry>{other} << "" << "";
    QTest::newRow("two candidates, none named") << QList<PortEntry>{kitA, kitB} << "" << "";
    QTest::newRow("named among two, any case") << QList<PortEntry>{kitA, kitB} << "NI0815" << "/dev/ttyUSB1";
    QTest::newRow("named, not plugged in") << QList<PortEntry>{kitA, other} << "NI1234" << "";
}

void TestKitService::portChoice()
{
    QFETCH(QList<PortEntry>, ports);
    QFETCH(QString, wanted);
    QFETCH(QString, path);
    const auto pick = pickKitPort(ports, wanted);
    if (path.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(pick));
        QVERIFY(!std::get<QString>(pick).isEmpty());
    } else {
        QVERIFY(std::holds_alternative<PortPick>(pick));
        QCOMPARE(std::get<PortPick>(pick).path, path);
    }
}

void TestKitService::setPointChecks_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("problem");
    QTest::newRow("within") << 28.5 << "";
    QTest::newRow("at the top") << 50.0 << "";
    QTest::newRow("at the bottom") << 0.0 << "";
    QTest::newRow("above") << 50.5 << "The VBias set point 50.5 V is outside 0 to 50 V.";
    QTest::newRow("below") << -0.25 << "The VBias set point -0.25 V is outside 0 to 50 V.";
    QTest::newRow("infinity") << Inf << "The VBias set point inf V is outside 0 to 50 V.";
    QTest::newRow("NaN") << NaN << "The VBias set point must be a number, not NaN.";
}

void TestKitService::setPointChecks()
{
    QFETCH(double, value);
    QFETCH(QString, problem);
    const auto found = setPointProblem(QStringLiteral("VBias set point"), value, KitLimits::VBIAS, QStringLiteral("V"));
    QCOMPARE(found.value_or(QString()), problem);
}

void TestKitService::connectsAndPolls_data()
{
    QTest::addColumn<QString>("by");
    QTest::newRow("serial number") << "serial number";
    QTest::newRow("the only candidate") << "the only candidate";
    QTest::newRow("port path") << "port path";
}

void TestKitService::connectsAndPolls()
{
    QFETCH(QString, by);
    sim::SimKit kit;
    sim::SimKit otherDevice;
    PortList ports;
    ports.set({simPort(otherDevice, QStringLiteral("A10K3T")), simPort(kit)});
    KitServiceConfig config = configFor(ports, 1.0);
    if (by != "serial number")
        config.serialNumber.clear();
    if (by == "port path")
        config.port = QString::fromStdString(kit.slavePath());
    QVERIFY(!configProblem(config));
    KitService service(config);
    service.start();
    QVERIFY(waitFor([&] { return service.snapshot().sequence >= 3; }));
    const KitSnapshot s = service.snapshot();
    QCOMPARE(s.link, KitSnapshot::Link::Connected);
    QCOMPARE(s.portName, QString::fromStdString(kit.slavePath()));
    QCOMPARE(s.kitSerialNumber, QStringLiteral("NI4711"));
    QCOMPARE(s.powerFirmware, QStringLiteral("3f9a2c7e"));
    QCOMPARE(s.tecFirmware, QStringLiteral("b41d08e5"));
    QVERIFY(s.status);
    QCOMPARE(s.status->vbiasSet.value_or(NaN), 28.0);
    QCOMPARE(s.vbiasTarget, 28.0);
    QVERIFY(!s.ramping);
    QVERIFY(s.tempNotOkSince); // bias on, still cooling down
    // Polling only: nothing but identification and quick status went out.
    QVERIFY(writesIn(kit.receivedTexts()).empty());
    QVERIFY(otherDevice.receivedTexts().empty());
}

void TestKitService::rampRateHeldThroughRetarget()
{
    const double rate = 2.0;
    ServiceOnKit on(rate);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(10.0, -20.0);
    KitService &service = on.service();
    QVERIFY(on.start());

    const SetPoint start{Clock::now(), 10.0};
    QVERIFY(!service.setVBias(13.0));
    QVERIFY(kit.waitUntil([](const auto &record) {
        const auto steps = vbiasCommands(record);
        return !steps.empty() && steps.back().volts >= 12.0;
    }, 15s));
    // A new write turns the ramp round, at the same rate.
    QVERIFY(!service.setVBias(10.5));
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && s.status->vbiasSet == 10.5;
    }));

    const auto steps = vbiasCommands(kit.received());
    QVERIFY(steps.size() >= 4);
    QCOMPARE(steps.back().volts, 10.5);
    verifyRateHeld(start, steps, rate);
    QVERIFY(service.snapshot().writeProblem.isEmpty());
}

// Other clients writing without a pause (each write waiting for its
// confirmation, then the next) do not hold the ramp, nor off()'s way down.
void TestKitService::rampGoesOnUnderAStreamOfWrites()
{
    ServiceOnKit on(4.0);
    on.kit.setSetpoints(10.0, -20.0);
    KitService &service = on.service();
    QVERIFY(on.start());

    // Two clients that each write again as soon as the kit reports their last write.
    std::atomic_bool writing{true};
    auto client = [&](auto write, auto taken) {
        for (bool flip = true; writing; flip = !flip) {
            if (write(flip))
                continue;
            while (writing) {
                const KitSnapshot s = service.snapshot();
                if (s.status && taken(*s.status, flip))
                    break;
                std::this_thread::sleep_for(10ms);
            }
        }
    };
    std::thread darkMode(client, [&](bool on) { return service.setDarkMode(on); },
                         [](const KitStatus &s, bool on) { return s.darkMode == on; });
    std::thread temperature(client, [&](bool cold) { return service.setTemperature(cold ? -21.0 : -20.0); },
                            [](const KitStatus &s, bool cold) { return s.temperatureSet == (cold ? -21.0 : -20.0); });
    QVERIFY(!service.setVBias(14.0));
    const bool reached = waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && s.status->vbiasSet == 14.0;
    });
    service.off();
    const bool off = waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && !s.status->biasOn && s.status->vbiasSet == 0.0;
    });
    writing = false;
    darkMode.join();
    temperature.join();
    QVERIFY(reached);
    QVERIFY(off);
}

// The ramp steps on its own tick: a poll period far longer than the tick
// does not make the steps longer.
void TestKitService::longPollPeriodStillStepsByTheTick()
{
    const double rate = 5.0;
    ServiceOnKit on(rate);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(28.5, -20.0);
    on.config.pollPeriod = 5000ms;
    KitService &service = on.service();
    QVERIFY(on.start());
    QVERIFY(!service.setVBias(48.0));
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && s.status->vbiasSet == 48.0;
    }, 30000));
    std::vector<double> sent;
    for (const SetPoint &step : vbiasCommands(kit.received()))
        sent.push_back(step.volts);
    const auto broken = rampRuleBroken(28.5, sent, rate);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
    QCOMPARE(sent.back(), 48.0);
    QVERIFY(service.snapshot().writeProblem.isEmpty());
}

void TestKitService::refusedStepStopsTheRamp()
{
    ServiceOnKit on(2.0);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(10.0, -20.0);
    KitService &service = on.service();
    QVERIFY(on.start());
    QVERIFY(!service.setVBias(20.0));
    QVERIFY(kit.waitUntil([](const auto &record) { return vbiasCommands(record).size() >= 2; }, 15s));
    kit.refuseCommands("PVB");
    QVERIFY(waitFor([&] { return !service.snapshot().ramping; }));
    const KitSnapshot s = service.snapshot();
    QVERIFY2(s.writeProblem.contains(QStringLiteral("did not take")), qPrintable(s.writeProblem));
    const double held = kit.state().vbiasSet;
    QVERIFY(held > 10.0 && held < 20.0);
    QCOMPARE(s.vbiasTarget, held);
    // Nothing more is sent after the refused step.
    const std::size_t count = vbiasCommands(kit.received()).size();
    QVERIFY(kit.waitUntil([](const auto &record) {
        return std::count_if(record.begin(), record.end(), [](const auto &l) { return l.text == "PSQ?"; }) >= 40;
    }, 15s));
    QCOMPARE(vbiasCommands(kit.received()).size(), count);
}

void TestKitService::stopHoldsTheSetPoint()
{
    ServiceOnKit on(2.0);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(10.0, -20.0);
    KitService &service = on.service();
    QVERIFY(on.start());
    QVERIFY(!service.setVBias(20.0));
    QVERIFY(kit.waitUntil([](const auto &record) {
        const auto steps = vbiasCommands(record);
        return !steps.empty() && steps.back().volts >= 10.6;
    }, 15s));
    service.stopRamp();
    // A later write marks the point after which no step may come.
    QVERIFY(!service.setTemperature(-5.0));
    QVERIFY(kit.waitUntil([](const auto &record) {
        const auto texts = textsOf(record);
        const auto marker = indexOf(texts, "1:ST -5.0");
        return marker < texts.size() && std::count(texts.begin() + long(marker), texts.end(), "PSQ?") >= 4;
    }, 15s));
    const auto texts = kit.receivedTexts();
    const auto marker = indexOf(texts, "1:ST -5.0");
    for (std::size_t i = marker; i < texts.size(); ++i)
        QVERIFY2(!isBiasSetPoint(texts[i]), texts[i].c_str());
    const KitSnapshot s = service.snapshot();
    QVERIFY(!s.ramping);
    QCOMPARE(s.vbiasTarget, kit.state().vbiasSet);
    QVERIFY(s.vbiasTarget > 10.0 && s.vbiasTarget < 20.0);
}

// A stop while a step is on its way: the set point is not final until the
// kit confirmed where the step landed, and the target then says where it holds.
void TestKitService::stopDuringAStepSettlesWhereItLands()
{
    ServiceOnKit on(2.0);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(10.0, -20.0);
    kit.setReplyDelay(80ms); // a wider window between a step's command and its confirmation
    KitService &service = on.service();
    QVERIFY(on.start());
    std::atomic_int published{0};
    QObject::connect(&service, &KitService::snapshotChanged, &service, [&] { ++published; },
                     Qt::DirectConnection);
    QVERIFY(!service.setVBias(20.0));
    QVERIFY(kit.waitUntil([](const auto &record) { return vbiasCommands(record).size() >= 2; }, 15s));
    service.stopRamp();
    const KitSnapshot stopped = service.snapshot();
    QVERIFY(!stopped.ramping);
    QVERIFY(stopped.setPointSettling);
    const int before = published.load();
    QVERIFY(waitFor([&] { return !service.snapshot().setPointSettling; }));
    const KitSnapshot held = service.snapshot();
    const double landed = vbiasCommands(kit.received()).back().volts;
    QCOMPARE(held.vbiasTarget, landed);
    QCOMPARE(held.status->vbiasSet.value_or(NaN), landed);
    QVERIFY(published > before); // the target the step left is published
    QCOMPARE(vbiasCommands(kit.received()).size(), std::size_t(2));
}

void TestKitService::writesFromSeveralThreadsArriveInOrder()
{
    ServiceOnKit on(1.0);
    sim::SimKit &kit = on.kit;
    KitService &service = on.service();
    QVERIFY(on.start());

    // Each write is asked under one lock, so the order asked is known.
    std::mutex asking;
    std::vector<std::string> expected;
    int next = 1;
    bool allAccepted = true;
    auto client = [&] {
        for (int i = 0; i < 6; ++i) {
            std::lock_guard lock(asking);
            const int k = next++;
            std::optional<QString> refused;
            if (k % 3 == 0) {
                refused = service.setDarkMode(k % 2 == 1);
                expected.push_back(k % 2 == 1 ? "PDM 1" : "PDM 0");
            } else {
                refused = service.setTemperature(-k);
                expected.push_back("1:ST -" + std::to_string(k) + ".0");
            }
            allAccepted = allAccepted && !refused;
        }
    };
    std::thread a(client), b(client), c(client);
    a.join();
    b.join();
    c.join();
    QVERIFY(allAccepted);

    QVERIFY(kit.waitUntil([&](const auto &record) { return writesIn(textsOf(record)).size() >= expected.size(); },
                          15s));
    QCOMPARE(writesIn(kit.receivedTexts()), expected);
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return s.status && s.status->temperatureSet == -17.0;
    }));
    QVERIFY(service.snapshot().writeProblem.isEmpty());
}

void TestKitService::badWritesAreRefusedAndNothingSent_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<bool>("requireTempOk");
    QTest::newRow("VBias NaN") << Write([](KitService &s) { return s.setVBias(NaN); }) << false;
    QTest::newRow("VBias above 50 V") << Write([](KitService &s) { return s.setVBias(50.01); }) << false;
    QTest::newRow("VBias below 0 V") << Write([](KitService &s) { return s.setVBias(-1.0); }) << false;
    QTest::newRow("VBias infinite") << Write([](KitService &s) { return s.setVBias(Inf); }) << false;
    QTest::newRow("temperature NaN") << Write([](KitService &s) { return s.setTemperature(NaN); }) << false;
    QTest::newRow("temperature above 30") << Write([](KitService &s) { return s.setTemperature(30.5); }) << false;
    QTest::newRow("temperature below zero kelvin")
        << Write([](KitService &s) { return s.setTemperature(-300.0); }) << false;
    QTest::newRow("ramp rate zero") << Write([](KitService &s) { return s.setRampRate(0.0); }) << false;
    QTest::newRow("ramp rate NaN") << Write([](KitService &s) { return s.setRampRate(NaN); }) << false;
    QTest::newRow("TempOK No: bias on") << Write([](KitService &s) { return s.setBiasOn(true); }) << true;
    QTest::newRow("TempOK No: VBias up") << Write([](KitService &s) { return s.setVBias(28.5); }) << true;
}

void TestKitService::badWritesAreRefusedAndNothingSent()
{
    QFETCH(Write, write);
    QFETCH(bool, requireTempOk);
    ServiceOnKit on(1.0);
    sim::SimKit &kit = on.kit; // still cooling down: TempOK No
    on.config.biasRequiresTempOk = requireTempOk;
    KitService &service = on.service();
    QVERIFY(on.start());

    const auto refused = write(service);
    QVERIFY(refused);
    QVERIFY(!refused->isEmpty());
    QVERIFY(!service.setDarkMode(true)); // the next write goes out alone
    QVERIFY(kit.waitUntil([](const auto &record) { return anyLine(record, "PDM 1"); }, 15s));
    QCOMPARE(writesIn(kit.receivedTexts()), std::vector<std::string>{"PDM 1"});
    QCOMPARE(service.snapshot().rampRate, 1.0);
}

void TestKitService::tempOkAllowsLoweringOnly()
{
    ServiceOnKit on(5.0); // the kit: 28 V, bias on, TempOK No
    on.config.biasRequiresTempOk = true;
    KitService &service = on.service();
    QVERIFY(on.start());
    QVERIFY(!service.setVBias(27.0));
    QVERIFY(!service.setBiasOn(false));
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && s.status->vbiasSet == 27.0 && !s.status->biasOn;
    }));
}

void TestKitService::reconnectsOnANewPtyAfterHangUp()
{
    auto first = std::make_unique<sim::SimKit>();
    PortList ports;
    ports.set({simPort(*first)});
    const double rate = 4.0;
    KitService service(configFor(ports, rate));
    service.start();
    QVERIFY(waitFor([&] { return connected(service); }));
    QVERIFY(!service.setVBias(40.0));
    QVERIFY(first->waitUntil([](const auto &record) { return vbiasCommands(record).size() >= 2; }, 15s));

    first->hangUp();
    ports.set({});
    QVERIFY(waitFor([&] { return service.snapshot().link == KitSnapshot::Link::Lost; }));
    QVERIFY(!service.snapshot().reason.isEmpty());
    QVERIFY(service.setTemperature(-10.0)); // refused while the kit is away

    // The kit comes back on another port, as a replugged kit would, with a
    // set point of its own.
    sim::SimKit second;
    second.setSetpoints(30.0, -20.0);
    const SetPoint back{Clock::now(), 30.0};
    ports.set({simPort(second)});
    QVERIFY(waitFor([&] { return connected(service); }));
    QCOMPARE(service.snapshot().portName, QString::fromStdString(second.slavePath()));

    // The ramp goes on towards its target from the set point the kit reports.
    QVERIFY(second.waitUntil([](const auto &record) { return vbiasCommands(record).size() >= 3; }, 15s));
    const auto steps = vbiasCommands(second.received());
    QVERIFY(steps.front().volts > 30.0);
    verifyRateHeld(back, steps, rate);
    for (const auto &text : writesIn(second.receivedTexts()))
        QVERIFY2(isBiasSetPoint(text), text.c_str());

    // Init: the port is closed and the kit identified again.
    service.stopRamp();
    second.clearRecord();
    service.reconnect();
    QVERIFY(second.waitUntil([](const auto &record) { return anyLine(record, "PV?"); }, 15s));
    QVERIFY(waitFor([&] { return connected(service); }));
}

void TestKitService::faultIsRetriedOnTheSamePort_data()
{
    QTest::addColumn<bool>("silence"); // or a status line that cannot be read
    QTest::newRow("silence") << true;
    QTest::newRow("bad status line") << false;
}

void TestKitService::faultIsRetriedOnTheSamePort()
{
    QFETCH(bool, silence);
    ServiceOnKit on(1.0);
    sim::SimKit &kit = on.kit;
    on.byPortPath();
    const KitServiceConfig &config = on.config;
    KitService &service = on.service();
    QVERIFY(on.start());

    auto fault = [&](bool on) {
        if (silence)
            kit.setSilent(sim::Board::Power, on);
        else
            kit.overrideReply(sim::Reply::StatusLine, on ? std::optional<std::string>("VBias?\n") : std::nullopt);
    };
    fault(true);
    QVERIFY(waitFor([&] { return service.snapshot().link == KitSnapshot::Link::Lost; }));
    QVERIFY2(service.snapshot().reason.contains(config.port), qPrintable(service.snapshot().reason));
    const quint64 seen = service.snapshot().sequence;
    fault(false);
    QVERIFY(waitFor([&] { return connected(service) && service.snapshot().sequence > seen; }));
    QVERIFY(writesIn(kit.receivedTexts()).empty());
}

void TestKitService::offFromAnyState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("backAt"); // the set point the kit reports when it is back
    QTest::newRow("ramping") << "ramping" << 0.0;
    QTest::newRow("bias on") << "bias on" << 0.0;
    QTest::newRow("lost") << "lost" << 3.0;
    QTest::newRow("lost, back at 0 V") << "lost" << 0.0;
}

void TestKitService::offFromAnyState()
{
    QFETCH(QString, state);
    QFETCH(double, backAt);
    const double rate = 4.0;
    auto first = std::make_unique<sim::SimKit>();
    first->setSetpoints(2.0, -20.0);
    PortList ports;
    ports.set({simPort(*first)});
    KitService service(configFor(ports, rate));
    service.start();
    QVERIFY(waitFor([&] { return connected(service); }));

    SetPoint start{Clock::now(), 2.0};
    std::unique_ptr<sim::SimKit> replugged;
    if (state == "ramping") {
        QVERIFY(!service.setVBias(6.0));
        QVERIFY(first->waitUntil([](const auto &record) { return vbiasCommands(record).size() >= 2; }, 15s));
        service.off();
    } else if (state == "bias on") {
        service.off();
    } else {
        first->hangUp();
        ports.set({});
        QVERIFY(waitFor([&] { return service.snapshot().link == KitSnapshot::Link::Lost; }));
        service.off();
        QVERIFY(service.snapshot().ramping);
        replugged = std::make_unique<sim::SimKit>();
        replugged->setSetpoints(backAt, -20.0);
        start = {Clock::now(), backAt};
        ports.set({simPort(*replugged)});
    }
    sim::SimKit &kit = replugged ? *replugged : *first;

    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return s.status && !s.status->biasOn && !s.ramping && connected(service);
    }));
    const sim::KitState end = kit.state();
    QCOMPARE(end.vbiasSet, 0.0);
    QVERIFY(!end.biasOn);
    QCOMPARE(service.snapshot().vbiasTarget, 0.0);

    // The supply goes off only once the set point is down.
    const auto writes = writesIn(kit.receivedTexts());
    QCOMPARE(writes.back(), std::string("PBE 0"));
    if (start.volts == 0.0) {
        QCOMPARE(writes.size(), std::size_t(1));
        return;
    }
    const auto steps = vbiasCommands(kit.received());
    QCOMPARE(steps.back().volts, 0.0);
    verifyRateHeld(start, steps, rate);
    QCOMPARE(writes[writes.size() - 2], std::string("PVB 0.0"));
}

// The sim's TEC is slow and its set temperature far below, so TempOK stays
// No: with the bias supply on, Off comes once the delay has passed, and
// nothing switches the bias back on.
void TestKitService::interlockCarriesOutOffAfterTempLoss()
{
    ServiceOnKit on(10.0);
    sim::SimKit &kit = on.kit;
    kit.setSetpoints(3.0, -20.0);
    kit.setThermalTimeConstant(600.0);
    KitService &service = on.service();
    QVERIFY(service.setTempLossOffDelay(-1.0)); // refused
    QVERIFY(!service.setTempLossOffDelay(1.5));
    QVERIFY(on.start());
    const auto started = Clock::now();
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return s.status && !s.status->biasOn && !s.ramping;
    }));
    QVERIFY(Clock::now() - started >= 1s);
    const KitSnapshot s = service.snapshot();
    QVERIFY2(s.interlock.contains(QStringLiteral("TempOK had been No for 1.5 s")), qPrintable(s.interlock));
    const auto writes = writesIn(kit.receivedTexts());
    QCOMPARE(writes.back(), std::string("PBE 0"));
    QCOMPARE(writes[writes.size() - 2], std::string("PVB 0.0"));
    QCOMPARE(kit.state().vbiasSet, 0.0);

    // While TempOK is still No, nothing may raise the set point that the
    // next On would apply at once; lowering and holding stay allowed.
    for (const auto &refused : {service.setOvervoltage(3.0), service.setCompensation(true), service.setVBias(1.0)}) {
        QVERIFY(refused);
        QVERIFY2(refused->contains(QStringLiteral("TempOK interlock")), qPrintable(*refused));
    }
    QVERIFY(!service.snapshot().compensation.on);
    QVERIFY(!service.setVBias(0.0));
    QVERIFY(!service.setCompensation(false));

    // Switched on by hand, the interlock's sentence goes and the count starts again.
    QVERIFY(!service.setBiasOn(true));
    QVERIFY(waitFor([&] { return service.snapshot().interlock.isEmpty(); }));
}

void TestKitService::endsWhileTheKitIsSilent()
{
    ServiceOnKit on(1.0);
    on.kit.setSilent(sim::Board::Power, true);
    on.service().start();
    QVERIFY(on.kit.waitForCount(1, 15s)); // waiting for the answer to PV?
    on.made.reset(); // the destructor cuts the wait; a hang here ends the suite by its time-out
    QCOMPARE(on.kit.receivedTexts().front(), std::string("PV?"));
}

namespace {

// Vbd 25.00 V at 25 °C, 54 mV/K: at 3 V overvoltage, 28.00 V at 25 °C.
CompensationParams drifting()
{
    CompensationParams p;
    p.breakdownRef = 25.0;
    p.referenceTemp = 25.0;
    p.k1VPerK = 0.054;
    p.overvoltage = 3.0;
    return p;
}

// A kit whose temperature drifts from 25 °C towards 20 °C over tens of seconds.
void driftDown(sim::SimKit &kit)
{
    kit.setThermalTimeConstant(10.0);
    kit.setSetpoints(28.0, 20.0);
}

// A started service on a kit whose temperature drifts down, with
// compensation's parameters set (compensation itself off).
struct DriftingKit : ServiceOnKit {
    DriftingKit() : ServiceOnKit(1.0)
    {
        driftDown(kit);
        config.compensation = drifting();
        service = &ServiceOnKit::service();
        service->start();
    }
    KitService *service;
};

std::size_t countOf(const std::vector<std::string> &texts, const std::string &text, std::size_t from)
{
    return std::size_t(std::count(texts.begin() + long(std::min(from, texts.size())), texts.end(), text));
}

bool followsWithin(const KitSnapshot &s, double tolerance)
{
    if (!s.status || !s.status->temperature || !s.status->vbiasSet)
        return false;
    const double wanted = breakdownVoltage(s.compensation.params, *s.status->temperature) + 3.0;
    return std::abs(*s.status->vbiasSet - wanted) <= tolerance;
}

} // namespace

// The set point follows Vbd(T) + Vov as the temperature drifts, through the
// ramp, without switching the bias supply on; off leaves it where it is; a
// VBias write switches compensation off.
void TestKitService::compensationFollowsTheTemperature()
{
    DriftingKit fixture;
    sim::SimKit &kit = fixture.kit;
    KitService &service = *fixture.service;
    QVERIFY(waitFor([&] { return connected(service); }));
    QVERIFY(!service.setBiasOn(false));
    QVERIFY(waitFor([&] { return !service.snapshot().status->biasOn; }));

    QVERIFY(!service.setOvervoltage(3.0));
    QVERIFY(service.snapshot().compensation.on);
    // 1 K down: 54 mV down, in steps of at least the dead-band.
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return s.status->temperature.value_or(25.0) < 24.0 && followsWithin(s, 0.03);
    }));
    const KitSnapshot s = service.snapshot();
    QVERIFY2(s.compensation.doing.startsWith(QStringLiteral("following: Vov 3.00 V at ")),
             qPrintable(s.compensation.doing));
    QVERIFY(std::abs(s.breakdownVoltage - breakdownVoltage(drifting(), *s.status->temperature)) < 1e-9);
    const auto steps = vbiasCommands(kit.received());
    QVERIFY(steps.size() >= 3);
    std::vector<double> sent;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        sent.push_back(steps[i].volts);
        QVERIFY(steps[i].volts < (i == 0 ? 28.0 : steps[i - 1].volts)); // down with the temperature
    }
    QVERIFY(!rampRuleBroken(28.0, sent, 1.0));
    QVERIFY(!anyLine(kit.received(), "PBE 1"));
    QVERIFY(!kit.state().biasOn);

    // Off: the set point stays where it is while the temperature goes on drifting.
    QVERIFY(!service.setCompensation(false));
    QVERIFY(!service.setDarkMode(true)); // marks the point after which no step may come
    QVERIFY(kit.waitUntil([](const auto &record) {
        const auto texts = textsOf(record);
        return countOf(texts, "PSQ?", indexOf(texts, "PDM 1")) >= 8;
    }, 15s));
    const auto texts = kit.receivedTexts();
    for (std::size_t i = indexOf(texts, "PDM 1"); i < texts.size(); ++i)
        QVERIFY2(!isBiasSetPoint(texts[i]), texts[i].c_str());
    QVERIFY(service.snapshot().compensation.doing.isEmpty());

    // A VBias write switches it off.
    QVERIFY(!service.setCompensation(true));
    QVERIFY(!service.setVBias(26.0));
    QVERIFY(!service.snapshot().compensation.on);
    QVERIFY(waitFor([&] {
        const KitSnapshot now = service.snapshot();
        return !now.ramping && now.status->vbiasSet == 26.0;
    }));
    QCOMPARE(service.snapshot().vbiasTarget, 26.0);
}

// A temperature that cannot be trusted holds the set point and says why; a
// lost link holds it until the kit is back, and then it follows again.
void TestKitService::compensationHoldsWithoutATrustedTemperature()
{
    DriftingKit fixture;
    sim::SimKit &kit = fixture.kit;
    KitService &service = *fixture.service;
    QVERIFY(waitFor([&] { return connected(service); }));
    QVERIFY(!service.setOvervoltage(3.0));
    QVERIFY(waitFor([&] { return service.snapshot().compensation.doing.startsWith(QStringLiteral("following")); }));

    // A sensor fault: the kit reads 85 °C.
    kit.overrideReply(sim::Reply::TecLine, std::string("TEC: OK: 85.00 C: 100 mA: Tset: 20.00 C\n"));
    QVERIFY(waitFor([&] { return service.snapshot().compensation.doing.contains(QStringLiteral("outside")); }));
    kit.clearRecord();
    QVERIFY(kit.waitUntil([](const auto &record) { return countOf(textsOf(record), "PSQ?", 0) >= 8; }, 15s));
    QVERIFY(vbiasCommands(kit.received()).empty());
    QVERIFY(service.snapshot().compensation.doing.startsWith(QStringLiteral("holding")));

    // A silent kit: the link is lost, compensation holds and stays on.
    kit.overrideReply(sim::Reply::TecLine, std::nullopt);
    kit.setSilent(sim::Board::Power, true);
    QVERIFY(waitFor([&] { return service.snapshot().link == KitSnapshot::Link::Lost; }));
    const KitSnapshot lost = service.snapshot();
    QVERIFY(lost.compensation.on);
    QVERIFY2(lost.compensation.doing.contains(QStringLiteral("link to the kit is lost")),
             qPrintable(lost.compensation.doing));

    kit.setSilent(sim::Board::Power, false);
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return connected(service) && s.compensation.doing.startsWith(QStringLiteral("following")) &&
               followsWithin(s, 0.03);
    }));
}

// A reading that jumps 30 K and stays there (a sensor fault: the SiPM is
// where it was) holds the set point for as long as it lasts, not just for
// ΔT ÷ 5 K/s; the readings coming back end the hold, and so does a client
// switching compensation on again.
void TestKitService::compensationHoldsAfterAJump()
{
    ServiceOnKit on(1.0);
    sim::SimKit &kit = on.kit;
    kit.setThermalTimeConstant(0.5);
    kit.setSetpoints(28.0, 25.0); // the temperature stays at 25 °C
    on.config.compensation = drifting();
    KitService &service = on.service();
    QVERIFY(on.start());
    QVERIFY(!service.setOvervoltage(3.0));
    QVERIFY(waitFor([&] { return followsWithin(service.snapshot(), 0.01); }));

    const std::string jumped = "TEC: OK: 55.00 C: 100 mA: Tset: 25.00 C\n";
    kit.overrideReply(sim::Reply::TecLine, jumped);
    QVERIFY(waitFor([&] { return service.snapshot().compensation.jumpHeldFrom.has_value(); }));
    QVERIFY2(std::abs(*service.snapshot().compensation.jumpHeldFrom - 25.0) < 0.1,
             qPrintable(QString::number(*service.snapshot().compensation.jumpHeldFrom)));
    // Eight seconds of readings: 30 K ÷ 5 K/s is 6 s.
    kit.clearRecord();
    QVERIFY(kit.waitUntil([](const auto &record) { return countOf(textsOf(record), "PSQ?", 0) >= 80; }, 60s));
    QVERIFY(vbiasCommands(kit.received()).empty());
    KitSnapshot held = service.snapshot();
    QVERIFY2(held.compensation.doing.contains(QStringLiteral("jumped from 25.")), qPrintable(held.compensation.doing));
    QVERIFY(held.compensation.jumpHeldFrom);

    // The readings come back: it follows again.
    kit.overrideReply(sim::Reply::TecLine, std::nullopt);
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.compensation.jumpHeldFrom && s.compensation.doing.startsWith(QStringLiteral("following"));
    }));

    // Held again; a client switching compensation on takes the reading as it is.
    kit.overrideReply(sim::Reply::TecLine, jumped);
    QVERIFY(waitFor([&] { return service.snapshot().compensation.jumpHeldFrom.has_value(); }));
    QVERIFY(!service.setCompensation(true));
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.compensation.jumpHeldFrom && s.compensation.doing.contains(QStringLiteral("at 55.00"));
    }));
    QVERIFY(kit.waitUntil([](const auto &record) {
        const auto steps = vbiasCommands(record);
        return !steps.empty() && steps.back().volts > 28.5;
    }, 15s));
}

void TestKitService::lateOrLeftoverRepliesKeepTheLink_data()
{
    QTest::addColumn<QString>("fault");
    // Every reply starts half a second late: an "OK" comes after the
    // command's pause, where the read-back is waiting for a status line.
    QTest::newRow("replies 500 ms late") << "late";
    // A program killed just after its status query: the reply still comes in
    // at 9600 baud when the service opens the port.
    QTest::newRow("leftovers of a killed program") << "leftovers";
}

void TestKitService::lateOrLeftoverRepliesKeepTheLink()
{
    QFETCH(QString, fault);
    ServiceOnKit on(1.0);
    sim::SimKit &kit = on.kit;
    if (fault == "late") {
        kit.setReplyDelay(500ms);
    } else {
        kit.setBaud(9600);
        LinePort killed;
        QVERIFY(killed.open(QString::fromStdString(kit.slavePath())));
        QVERIFY(killed.write("PSQ?\n"));
        killed.close();
    }
    on.byPortPath();
    KitService &service = on.service();
    std::atomic_bool lost{false};
    connect(&service, &KitService::snapshotChanged, &service,
            [&] { lost = lost || service.snapshot().link == KitSnapshot::Link::Lost; }, Qt::DirectConnection);
    QVERIFY(on.start());
    QVERIFY(!service.setTemperature(-10.0));
    QVERIFY(!service.setDarkMode(true));
    QVERIFY(waitFor([&] {
        const KitSnapshot s = service.snapshot();
        return s.status && s.status->darkMode && s.status->temperatureSet == -10.0;
    }));
    QVERIFY2(!lost, qPrintable(service.snapshot().reason));
    QCOMPARE(service.snapshot().writeProblem, QString());
}

// A calibration's model becomes compensation's in one change: every
// snapshot published has the old model or the new one whole. A text that is
// no usable profile, or one from another kit (both serial numbers named),
// changes nothing; a model parameter changed another way ends the profile.
void TestKitService::profileLoadsTheModelInOneChange()
{
    // What the service's thread saw, declared first: it outlives the service,
    // which may still emit while the function returns.
    std::mutex seenMutex;
    std::vector<std::array<double, 4>> seen;
    ServiceOnKit on(1.0);
    on.config.compensation = drifting();
    KitService &service = on.service();
    service.start();
    QVERIFY(waitFor([&] { return connected(service) && service.snapshot().kitSerialNumber == "NI4711"; }));

    SipmProfile profile;
    profile.model = {24.5, 18.0, 0.0565, 0.0002};
    profile.sigma = {iv::NOT_KNOWN, 0.0004, 0.0};
    profile.name = QStringLiteral("sipm-a");
    profile.kitSerial = QStringLiteral("NI4711");
    const CompensationParams before = drifting();
    auto model = [](const CompensationParams &p) {
        return std::array<double, 4>{p.breakdownRef, p.referenceTemp, p.k1VPerK, p.k2VPerK2};
    };
    const std::array<double, 4> loaded{24.5, 18.0, 0.0565, 0.0002};

    connect(&service, &KitService::snapshotChanged, &service, [&] {
        std::lock_guard lock(seenMutex);
        seen.push_back(model(service.latest()->compensation.params));
    }, Qt::DirectConnection);

    SipmProfile otherKit = profile;
    otherKit.kitSerial = QStringLiteral("XY0815");
    const struct {
        QByteArray text;
        const char *words;
    } refused[] = {
        {"{ not json", "not JSON"},
        {"{\"name\": \"x\"}", "none of the model's keys"},
        {sipmProfileJson(profile).replace("\"coefficient_mV_per_K\"", "\"k1\""), "has no coefficient_mV_per_K"},
        {sipmProfileJson(otherKit), "XY0815"},
    };
    for (const auto &r : refused) {
        const auto why = service.loadProfile(r.text);
        QVERIFY2(why && why->contains(QLatin1String(r.words)), qPrintable(why.value_or(QStringLiteral("taken"))));
        QVERIFY(model(service.snapshot().compensation.params) == model(before));
        QVERIFY(!service.snapshot().compensation.profile);
    }
    QVERIFY(service.loadProfile(sipmProfileJson(otherKit))->contains(QLatin1String("NI4711")));

    QVERIFY(!service.loadProfile(sipmProfileJson(profile)));
    const KitSnapshot s = service.snapshot();
    QVERIFY(model(s.compensation.params) == loaded);
    QCOMPARE(s.compensation.params.overvoltage, before.overvoltage);
    QCOMPARE(s.compensation.params.maxBias, before.maxBias);
    QVERIFY(s.compensation.profile && s.compensation.profile->name == QLatin1String("sipm-a"));
    {
        std::lock_guard lock(seenMutex);
        for (const auto &m : seen)
            QVERIFY(m == model(before) || m == loaded);
        QVERIFY(!seen.empty() && seen.back() == loaded);
    }

    // The overvoltage is not the model: the profile stays in force.
    QVERIFY(!service.setOvervoltage(2.0));
    QVERIFY(!service.setCompensation(false));
    QVERIFY(service.snapshot().compensation.profile);
    CompensationParams byHand = service.snapshot().compensation.params;
    byHand.k1VPerK = 0.050;
    QVERIFY(!service.setCompensationParams(byHand));
    QVERIFY(!service.snapshot().compensation.profile);
}

QTEST_GUILESS_MAIN(TestKitService)
#include "tst_kitservice.moc"
