// evalkit-bench: figures for the link and the start-up, against the simulated
// kit. Run by `make bench`; EVALKIT_SOAK_SECONDS shortens the soak run.
#include "benchsupport.h"
#include "app/endofprogram.h"
#include "app/exitonsignals.h"
#include "app/mainwindow.h"
#include "sim/simkit.h"
#include "tests/testsupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One simulated kit with a panel that finds only this kit. The order of the members matters: the
// port entry is made from the kit and the window gets the address of the list. Destruction runs
// backwards, so the window goes while its port still exists.
struct Bench {
    sim::SimKit kit;
    QList<PortEntry> ports;
    std::unique_ptr<MainWindow> window;

    Bench() : ports{simPort(kit, "NIBENCH")}, window(testWindow(&ports, false)) {}
    // Presses Autoconnect and serves events until the link runs; false after 20 s without success.
    bool connect()
    {
        window->widgets().BtnAutoConnect->click();
        return QTest::qWaitFor([&] { return window->link().running(); }, 20000);
    }
    // Counts the "PSQ?" lines in the whole record, not just new ones: with three recorded already,
    // waitForPolls(2) returns at once.
    bool waitForPolls(std::size_t count)
    {
        return QTest::qWaitFor([&] {
            std::size_t polls = 0;
            for (const auto &line : kit.received())
                polls += line.text == "PSQ?";
            return polls >= count;
        }, 20000);
    }
};

// Measures from just before the click to the kit's own time stamp on the line. How often the
// waiting loop looks therefore does not enter the figure, while the time spent in the click
// handler does.
void clickToKitLatency()
{
    Bench b;
    b.connect();
    b.waitForPolls(1);
    std::vector<double> samples;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(150); // the worker is idle between the timer's runs
        // Lines from this index on belong to this click; earlier "PDM" lines are from previous
        // rounds.
        const std::size_t before = b.kit.received().size();
        const auto appended = sim::Clock::now();
        b.window->widgets().BtnDMToggle->click();
        // Waiting serves the GUI thread's events: an exchange under way needs them.
        (void)QTest::qWaitFor([&] {
            const auto record = b.kit.received();
            // The start is capped at the record's size, as an iterator past its end would be
            // undefined.
            return std::any_of(record.begin() + long(std::min(before, record.size())), record.end(),
                               [](const auto &line) { return line.text.rfind("PDM", 0) == 0; });
        }, 5000);
        const auto record = b.kit.received();
        for (std::size_t k = before; k < record.size(); ++k)
            if (record[k].text.rfind("PDM", 0) == 0)
                samples.push_back(std::chrono::duration<double, std::milli>(record[k].at - appended).count());
    }
    // Without samples the goal counts as not met; the number of commands printed shows whether
    // some of the 40 went missing.
    std::printf("click to bytes at the kit, idle worker: median %.3f ms over %zu commands (goal < 0.3 ms) %s\n",
                median(samples), samples.size(), verdict(!samples.empty() && median(samples) < 0.3));
}

// The panel alone: the simulated kit runs as a process of its own.
void idleCpu()
{
    QProcess simulator;
    simulator.start(EVALKIT_SIM, {});
    if (!simulator.waitForReadyRead(10000)) {
        std::printf("CPU while connected and idle: evalkit-sim did not start (goal < 0.3 %%) not met\n");
        return;
    }
    // The simulator's first output line is the path of its port.
    const QString port = QString::fromLocal8Bit(simulator.readLine().trimmed());
    const QList<PortEntry> ports{{port, "simulated kit", "NIBENCH"}};
    auto window = testWindow(&ports, false);
    window->widgets().BtnAutoConnect->click();
    if (!QTest::qWaitFor([&] { return window->link().running(); }, 20000)) {
        std::printf("CPU while connected and idle: not connected (goal < 0.3 %%) not met\n");
        return;
    }
    // Leaves the work of connecting out of the measured span.
    QTest::qWait(1000);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The main loop as the panel runs it: QTest::qWait would add a wake-up
    // every 10 ms of its own.
    QEventLoop mainLoop;
    QTimer::singleShot(10000, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // CPU time over elapsed time: 0.02 s used in 10 s gives 0.2 %, which meets the goal.
    const double percent = 100.0 * (cpuSeconds() - cpu0) / wall;
    std::printf("CPU while connected and idle: %.2f %% of one core over %.0f s, the panel alone (goal < 0.3 %%) %s\n",
                percent, wall, verdict(percent < 0.3));
    // The panel closes its port before the simulator at the other end is stopped.
    window.reset();
    simulator.terminate();
    simulator.waitForFinished(5000);
}

// Presses Exit after the given time, printing the moment on stdout, and
// ends the process as the panel's main does.
int exitAfter(Bench &b, int ms)
{
    // Exit has to end the real main loop here, because endOfProgram() is reached only when exec()
    // returns.
    b.window->setEndMainLoop([] { QCoreApplication::quit(); });
    QTimer::singleShot(ms, [&] {
        std::printf("%lld\n", monotonicNs());
        // Stdout is a pipe in the child and so fully buffered; without the flush the line would
        // wait there until the process ends.
        std::fflush(stdout);
        b.window->funExit();
    });
    const int result = endOfProgram(*b.window, qApp->exec());
    b.window.reset();
    return result;
}

int exitChild()
{
    Bench b;
    b.connect();
    // Only after connecting, since a silent kit could not be identified.
    b.kit.setSilent(sim::Board::Power, true);
    b.waitForPolls(1); // the worker now waits on a status line that never comes
    return exitAfter(b, 50);
}

// Exit while the kit floods the port with "OK" lines: pressed while the
// worker drains the replies to a command, once the flood has begun.
int exitFloodChild()
{
    Bench b;
    b.connect();
    b.waitForPolls(1);
    // Put straight into the link's state, as the command buttons do through m_commands. The wait
    // below makes sure that the command has reached the kit before the flood starts.
    b.window->link().state().append("PBE 1\n");
    (void)QTest::qWaitFor([&] {
        const auto record = b.kit.received();
        return std::any_of(record.begin(), record.end(), [](const auto &line) { return line.text == "PBE 1"; });
    }, 5000);
    b.kit.flood("OK\n");
    // After the command's 0.125 s wait: the worker is draining the flood.
    return exitAfter(b, 150);
}

// An attempt over three silent candidates; prints the moment just before
// Autoconnect is pressed and runs as the panel's main does, stop signals
// included.
int attemptChild()
{
    // Kits, window and stop signals are declared in this order so that they go in reverse: the
    // signal handler, which refers to the window, first and the kits last.
    sim::SimKit first, second, third;
    QList<PortEntry> ports;
    for (sim::SimKit *kit : {&first, &second, &third}) {
        kit->setSilent(sim::Board::Power, true);
        ports.append(simPort(*kit, "NIBENCH"));
    }
    MainWindow window([ports] { return ports; });
    const auto stopSignals = exitOnStopSignals(window);
    // A delay of 0 runs the click from inside the main loop, as an operator's click would, and not
    // before exec().
    QTimer::singleShot(0, [&] {
        std::printf("%lld\n", monotonicNs());
        std::fflush(stdout);
        window.widgets().BtnAutoConnect->click();
    });
    return endOfProgram(window, qApp->exec());
}

// exitToEndMs is -1 when the child printed no moment; callers leave such a run out.
struct ChildEnd {
    double exitToEndMs;
    double peakMiB;
};

// Runs a program (with an optional argument) whose first line on stdout is
// a moment in monotonicNs(); its end and peak resident memory come from
// wait4. A negative printedNs: it printed nothing.
struct ChildRun {
    long long startedNs = -1, printedNs = -1, endedNs = -1;
    double peakMiB = 0;
};

// Starts the program with its stdout on a pipe, takes the first output as the moment, then waits
// for the end. If the pipe cannot be made, all moments stay at -1.
ChildRun runChild(const char *program, const char *argument = nullptr)
{
    ChildRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    run.startedNs = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // A null argument simply ends the list early, so the program then runs with its name
        // alone.
        execl(program, program, argument, nullptr);
        // Reached only if execl failed. The child must not return into the benchmark, and _exit
        // leaves the stdio buffers copied by fork unwritten, so no output appears twice.
        _exit(127);
    }
    // With the parent's copy of the write end still open, the read below would never see the end
    // of the pipe and would hang on a child that prints nothing.
    close(out[1]);
    char buffer[64] = {};
    // One byte is kept back, so the zeroed buffer stays terminated for atoll.
    const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would mix all children. Linux
    // gives ru_maxrss in KiB: 51200 becomes 50 MiB.
    wait4(pid, &status, 0, &usage);
    run.endedNs = monotonicNs();
    if (n > 0)
        run.printedNs = atoll(buffer);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// This program in a child mode that prints the moment of its Exit.
ChildEnd exitChildRun(const char *self, const char *mode)
{
    const ChildRun run = runChild(self, mode);
    // The two moments come from different processes, so monotonicNs() must read a clock that they
    // share. A difference of 35000000 ns gives 35 ms.
    return {run.printedNs > 0 ? double(run.endedNs - run.printedNs) / 1e6 : -1, run.peakMiB};
}

// Five runs of this program in the given child mode. The time is their median, the memory their
// highest peak, and runs without a printed moment count for neither.
void exitToProcessEnd(const char *self, const char *mode, const char *what)
{
    std::vector<double> times, peaks;
    for (int i = 0; i < 5; ++i) {
        const ChildEnd end = exitChildRun(self, mode);
        if (end.exitToEndMs >= 0) {
            times.push_back(end.exitToEndMs);
            peaks.push_back(end.peakMiB);
        }
    }
    std::printf("Exit %s to process end: median %.1f ms (goal < 200 ms; includes Qt's teardown) %s; "
                "peak resident memory %.1f MiB (highest of %zu runs)\n",
                what, median(times), verdict(!times.empty() && median(times) < 200), peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()),
                peaks.size());
}

// SIGTERM 0.4 s into an attempt over three silent candidates, to the end of
// the process.
void stopDuringAttempt(const char *self)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        int out[2];
        if (pipe(out) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(self, self, "--attempt-child", nullptr);
            _exit(127);
        }
        close(out[1]);
        char buffer[64] = {};
        const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
        close(out[0]);
        if (n > 0) {
            const long long pressed = atoll(buffer);
            // Counted from the moment the child printed, not from when it was read here, so a
            // delay in the pipe does not shift the signal.
            const long long at = pressed + 400000000LL;
            while (monotonicNs() < at)
                usleep(1000);
        }
        const long long sent = monotonicNs();
        // Sent even if nothing was printed, so that the wait below does not depend on the child
        // ending by itself; such a run yields no sample.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (n > 0)
            times.push_back(double(monotonicNs() - sent) / 1e6);
    }
    std::printf("SIGTERM 0.4 s into an attempt over three silent candidates to process end: median %.1f ms "
                "(goal < 200 ms) %s\n", median(times), verdict(!times.empty() && median(times) < 200));
}

// Each cycle connects with 13 status fields, then switches the kit to 11 and waits until the link
// has stopped running. Thread and file counts that grow over the cycles show something left
// behind.
void connectLoseCycles()
{
    Bench b;
    auto cycle = [&] {
        b.kit.setStatusFieldCount(13);
        b.connect();
        b.kit.setStatusFieldCount(11);
        (void)QTest::qWaitFor([&] { return !b.window->link().running(); }, 20000);
    };
    // A timer can do this because a modal box runs an event loop of its own, in which timers still
    // fire.
    QTimer closer; // dismisses the lost-connection box
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(5);
    // One cycle before the baseline, so that what is created only once does not look like growth.
    cycle();
    // These directories hold one entry per thread and one per open descriptor of this process.
    const int threads = entriesIn("/proc/self/task"), files = entriesIn("/proc/self/fd");
    for (int i = 0; i < 50; ++i)
        cycle();
    std::printf("50 connect/lose cycles: threads %d -> %d, open files %d -> %d\n", threads,
                entriesIn("/proc/self/task"), files, entriesIn("/proc/self/fd"));
}

void soak(int seconds)
{
    Bench b;
    b.connect();
    b.waitForPolls(2);
    // Taken after two polls, so that memory needed for connecting and the first display is not
    // counted as growth.
    const long rss0 = residentKiB();
    std::vector<std::string> sent;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // For i = 13 this gives "PVB 23.6". The texts repeat only after 70 commands, so a lost or
        // swapped neighbour shows when the lists are compared.
        const std::string command = "PVB " + std::to_string(20 + i % 10) + "." + std::to_string(i % 7);
        sent.push_back(command);
        b.window->link().state().append(QByteArray::fromStdString(command + "\n"));
        QTest::qWait(1000);
    }
    // Gives the last command time to reach the kit before the record is read.
    QTest::qWait(500);
    std::vector<std::string> got;
    for (const auto &line : b.kit.received())
        if (line.text.rfind("PVB", 0) == 0)
            got.push_back(line.text);
    std::printf("soak %d s, one command a second: %zu sent, %zu received, %s; resident %ld KiB -> %ld KiB\n",
                seconds, sent.size(), got.size(), got == sent ? "same order, none lost" : "LOST OR REORDERED",
                rss0, residentKiB());
}

struct Startup {
    double ms;
    double peakMiB;
};

// Time runs from just before the fork to the moment the program prints. The two medians are taken
// separately and may come from different runs.
Startup startup(const char *program)
{
    std::vector<double> times, peaks;
    for (int i = 0; i < 5; ++i) {
        const ChildRun run = runChild(program);
        if (run.printedNs > 0) {
            times.push_back(double(run.printedNs - run.startedNs) / 1e6);
            peaks.push_back(run.peakMiB);
        }
    }
    return {median(times), median(peaks)};
}

// The bare window shows what Qt itself costs, so the ratio is the panel's share on top; a base of
// 0 prints a ratio of 0.
void startupFigures()
{
    const Startup panel = startup(STARTUP_PANEL), bare = startup(STARTUP_BARE);
    std::printf("start to window shown: panel %.1f ms, bare Qt window %.1f ms, ratio %.2f\n", panel.ms, bare.ms,
                bare.ms > 0 ? panel.ms / bare.ms : 0.0);
    std::printf("peak resident memory: panel %.1f MiB, bare Qt window %.1f MiB, ratio %.2f\n", panel.peakMiB,
                bare.peakMiB, bare.peakMiB > 0 ? panel.peakMiB / bare.peakMiB : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QApplication is constructed, which picks the platform. A value from the
    // environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The child modes come before any measurement: the benchmark starts its own program again with
    // these arguments, and without the early return each child would run the whole series.
    if (argc > 1 && QByteArray(argv[1]) == "--exit-child")
        return exitChild();
    if (argc > 1 && QByteArray(argv[1]) == "--exit-flood-child")
        return exitFloodChild();
    if (argc > 1 && QByteArray(argv[1]) == "--attempt-child")
        return attemptChild();
    if (argc > 1 && QByteArray(argv[1]) == "--idle") {
        idleCpu();
        return 0;
    }

    // Ten minutes unless set. Text that is not a number reads as 0, and the soak then sends no
    // command.
    const int soakSeconds = qEnvironmentVariableIsSet("EVALKIT_SOAK_SECONDS")
                                ? qEnvironmentVariableIntValue("EVALKIT_SOAK_SECONDS") : 600;
    startupFigures();
    clickToKitLatency();
    idleCpu();
    exitToProcessEnd(argv[0], "--exit-child", "mid-read (silent kit)");
    exitToProcessEnd(argv[0], "--exit-flood-child", "while the kit floods");
    stopDuringAttempt(argv[0]);
    connectLoseCycles();
    soak(soakSeconds);
    return 0;
}
