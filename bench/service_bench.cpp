// evalkit-service-bench: the kit service (as evalkit-tango runs it) against
// the simulated kit in this process, in real time: the ramp's largest step at
// a long poll period, and how closely temperature compensation tracks a
// drifting temperature. Run by `make bench`; EVALKIT_DRIFT_SECONDS shortens
// the drift (the same 2 K in less time: a faster drift, a harder test).
#include "benchsupport.h"
#include "link/compensation.h"
#include "service/kitservice.h"
#include "sim/simkit.h"

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

KitServiceConfig configFor(const sim::SimKit &kit, std::chrono::milliseconds poll, double rate)
{
    KitServiceConfig config;
    config.port = QString::fromStdString(kit.slavePath());
    config.pollPeriod = poll;
    config.rampRate = rate;
    return config;
}

bool connect(KitService &service)
{
    service.start();
    return QTest::qWaitFor([&] { return service.snapshot().link == KitSnapshot::Link::Connected; }, 20000);
}

double seconds(sim::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void largestRampStep()
{
    const double rate = 5.0, from = 28.5, to = 48.0;
    sim::SimKit kit;
    kit.setSetpoints(from, -20.0);
    KitService service(configFor(kit, 5000ms, rate));
    if (!connect(service)) {
        std::printf("ramp at PollPeriod 5000 ms: the service did not connect (goal <= 1.26 V) not met\n");
        return;
    }
    const auto start = sim::Clock::now();
    service.setVBias(to);
    const bool reached = QTest::qWaitFor([&] {
        const KitSnapshot s = service.snapshot();
        return !s.ramping && s.status && s.status->vbiasSet == to;
    }, 60000);
    double position = from, largest = 0.0;
    int steps = 0;
    sim::Clock::time_point last = start;
    for (const sim::ReceivedLine &line : kit.received()) {
        if (line.text.rfind("PVB ", 0) != 0)
            continue;
        const double volts = std::stod(line.text.substr(4));
        largest = std::max(largest, std::abs(volts - position));
        position = volts;
        last = line.at;
        ++steps;
    }
    std::printf("ramp %.1f -> %.1f V at PollPeriod 5000 ms, RampRate %.0f V/s: largest step %.3f V over %d steps "
                "in %.2f s%s (goal <= 1.26 V) %s\n",
                from, to, rate, largest, steps, seconds(last - start), reached ? "" : ", target NOT reached",
                verdict(reached && steps > 0 && largest <= 1.26));
}

struct Reading {
    double at;          // s since the drift began
    double temperature; // °C
    double setPoint;    // V, as the kit reports it
};

void trackingError()
{
    const double driftK = 2.0;
    const int driftSeconds = qEnvironmentVariableIsSet("EVALKIT_DRIFT_SECONDS")
                                 ? std::max(10, qEnvironmentVariableIntValue("EVALKIT_DRIFT_SECONDS"))
                                 : 600;
    const auto poll = 500ms;
    const double pollSeconds = std::chrono::duration<double>(poll).count();
    const double startTemperature = 25.0; // where the simulated kit starts

    sim::SimKit kit;
    kit.setThermalTimeConstant(5.0);
    kit.setSetpoints(28.0, startTemperature);
    KitServiceConfig config = configFor(kit, poll, 1.0);
    config.compensation.breakdownRef = 25.0;
    config.compensation.referenceTemp = startTemperature;
    config.compensation.k1VPerK = 0.054;
    config.compensation.overvoltage = 3.0;
    KitService service(config);
    if (!connect(service)) {
        std::printf("tracking: the service did not connect (goal: every reading within its bound) not met\n");
        return;
    }
    service.setOvervoltage(3.0);
    (void)QTest::qWaitFor([&] { return !service.snapshot().ramping; }, 10000);

    std::mutex mutex;
    std::vector<Reading> readings;
    quint64 seen = 0;
    const auto began = sim::Clock::now();
    QObject::connect(&service, &KitService::snapshotChanged, &service, [&] {
        const KitSnapshot s = service.snapshot();
        std::lock_guard lock(mutex);
        if (s.sequence == seen || !s.status || !s.status->temperature || !s.status->vbiasSet)
            return;
        seen = s.sequence;
        readings.push_back({seconds(sim::Clock::now() - began), *s.status->temperature, *s.status->vbiasSet});
    }, Qt::DirectConnection);

    // The TEC's set point moves down by driftK over the run, a little every
    // second; the temperature follows it with the kit's thermal lag.
    for (int t = 1; t <= driftSeconds; ++t) {
        QTest::qWait(1000);
        service.setTemperature(startTemperature - driftK * t / driftSeconds);
    }
    QTest::qWait(2000);
    QObject::disconnect(&service, &KitService::snapshotChanged, &service, nullptr);

    std::lock_guard lock(mutex);
    const double k1 = config.compensation.k1VPerK;
    double worst = 0.0, worstBound = 0.0, largestBound = 0.0;
    int over = 0;
    std::size_t back = 0;
    for (std::size_t n = 0; n < readings.size(); ++n) {
        const Reading &r = readings[n];
        // The temperature a poll period earlier: the latest reading at or before then.
        while (back + 1 < n && readings[back + 1].at <= r.at - pollSeconds)
            ++back;
        if (r.at < pollSeconds)
            continue;
        const double bound = KitLimits::VBIAS_GRID + k1 * std::abs(r.temperature - readings[back].temperature) + 1e-9;
        const double error = std::abs(r.setPoint - (breakdownVoltage(config.compensation, r.temperature) + 3.0));
        largestBound = std::max(largestBound, bound);
        if (error > worst) {
            worst = error;
            worstBound = bound;
        }
        over += error > bound;
    }
    const double moved = readings.empty() ? 0.0 : readings.front().temperature - readings.back().temperature;
    std::printf("tracking a drift of %.2f K in %d s at 54 mV/K, PollPeriod 500 ms: largest |set point - (Vbd(T) + "
                "Vov)| %.4f V (its bound %.4f V), %d of %zu readings over their bound "
                "(goal: every reading within 0.01 V + k1 x the temperature change in one poll period, "
                "at most %.4f V here) %s\n",
                moved, driftSeconds, worst, worstBound, over, readings.size(), largestBound,
                verdict(!readings.empty() && over == 0));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes, also into a pipe
    largestRampStep();
    trackingError();
    return 0;
}
