// evalkit-cli-bench: figures for the command-line program against the
// simulated kit, each beside its floor. Run by `make bench`.
#include "benchsupport.h"
#include "app/mainwindow.h"
#include "link/kitsession.h"
#include "sim/simkit.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Milliseconds from fork to the end of the process, median of runs.
double processMs(const std::vector<std::string> &args, int runs = 15)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        std::fflush(nullptr);
        const long long started = monotonicNs();
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            samples.push_back(double(monotonicNs() - started) / 1e6);
    }
    return median(samples);
}

// What evalkit status does with the kit, without the process around it:
// open, identify both boards, one status exchange, close. Median of runs.
double sessionMs(const std::string &port, int runs = 15)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const long long started = monotonicNs();
        KitSession session;
        if (session.open(QString::fromStdString(port)) && session.identify().connected && session.quickStatus().ok())
            samples.push_back(double(monotonicNs() - started) / 1e6);
        session.close();
    }
    return median(samples);
}

void statusStartup()
{
    sim::SimKit kit;
    const std::string port = kit.slavePath();
    const double floor = processMs({OPENPORT_PROBE, port});
    const double status = processMs({EVALKIT, "--port", port, "status"});
    const double json = processMs({EVALKIT, "--port", port, "status", "--json"});
    std::printf("evalkit status, process start to end: %.1f ms (--json %.1f ms); a process that only opens the port: "
                "%.1f ms; open, identification and one exchange, timed inside one process: %.1f ms\n",
                status, json, floor, sessionMs(port));
}

QList<QByteArray> rowsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> rows;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith("time_utc"))
            rows.append(line);
    return rows;
}

double rowSeconds(const QByteArray &row)
{
    return double(QDateTime::fromString(QString(row.split(',').value(0)), Qt::ISODateWithMs).toMSecsSinceEpoch())
           / 1000.0;
}

// evalkit log --interval 0 into path, as a child with its stderr dropped.
pid_t startLog(const std::string &port, const QString &path)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stderr);
        execl(EVALKIT, EVALKIT, "--port", port.c_str(), "log", qPrintable(path), "--interval", "0", "--quiet", nullptr);
        _exit(127);
    }
    return pid;
}

// Rows per second of evalkit log --interval 0, from the file's own times,
// and its resident memory at the 1000th and the 10 000th row.
double logRate()
{
    sim::SimKit kit;
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.csv");
    const pid_t pid = startLog(kit.slavePath(), path);
    // Rows counted by the file's size (a row is about 100 bytes), so the
    // waiting takes no CPU from the run it measures.
    auto waitRows = [&](qint64 count) {
        return QTest::qWaitFor([&] { return QFileInfo(path).size() >= 100 * count; }, 120000);
    };
    std::vector<long> rss;
    for (qint64 rows : {2000, 12000, 22000}) {
        waitRows(rows);
        rss.push_back(residentKiB(QString::number(pid)));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto rows = rowsOf(path);
    const double seconds = rows.size() > 1 ? rowSeconds(rows.last()) - rowSeconds(rows.first()) : 0.0;
    const double rate = seconds > 0 ? double(rows.size() - 1) / seconds : 0.0;
    std::printf("evalkit log --interval 0: %lld rows, %.0f rows/s; resident %ld / %ld / %ld KiB at rows ~2000 / "
                "~12000 / ~22000; exit %d after SIGINT\n",
                static_cast<long long>(rows.size()), rate, rss[0], rss[1], rss[2],
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return rate;
}

// The bytes of one reply to "PSQ?" (status line, TEC line, closing line), as
// the simulated kit sends them.
int statusReplyBytes(const std::string &port)
{
    QSerialPort serial(QString::fromStdString(port));
    if (!serial.open(QIODevice::ReadWrite))
        return 0;
    serial.write("PSQ?\n");
    serial.waitForBytesWritten(1000);
    int bytes = 0;
    for (int lines = 0; lines < 3;) {
        if (serial.canReadLine()) {
            bytes += int(serial.readLine().size());
            ++lines;
        } else if (!serial.waitForReadyRead(1000)) {
            return 0;
        }
    }
    return bytes;
}

// One status exchange at 115200 baud, timed inside this process: the unit of
// the set command's goal.
double exchangeMsAtBaud(const std::string &port)
{
    KitSession session;
    if (!session.open(QString::fromStdString(port)) || !session.identify().connected)
        return 0.0;
    std::vector<double> samples;
    for (int i = 0; i < 50; ++i) {
        const long long started = monotonicNs();
        if (session.quickStatus().ok())
            samples.push_back(double(monotonicNs() - started) / 1e6);
    }
    return median(samples);
}

// evalkit set vbias against a kit paced as the real UART: the whole process,
// and the part after the command reached the kit (the command's pause, the
// read-back that confirms it and the end of the process), beside its goal of
// less than two status exchanges plus the 0.125 s pause.
void setWithConfirmation()
{
    sim::SimKit kit;
    kit.setBaud(115200);
    const std::string port = kit.slavePath();
    const double exchange = exchangeMsAtBaud(port);
    std::vector<double> whole, afterCommand, throughReadBack;
    for (int i = 0; i < 9; ++i) {
        kit.clearRecord();
        const std::string volts = i % 2 ? "28.5" : "28.0";
        std::fflush(nullptr); // the child must not write our buffered lines again
        const long long started = monotonicNs();
        const pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl(EVALKIT, EVALKIT, "--port", port.c_str(), "set", "vbias", volts.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const auto ended = std::chrono::steady_clock::now();
        const long long endedNs = monotonicNs();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            continue;
        whole.push_back(double(endedNs - started) / 1e6);
        std::optional<sim::Clock::time_point> command, lastQuery;
        for (const auto &line : kit.received()) {
            if (line.text == "PVB " + volts)
                command = line.at;
            else if (command && line.text == "PSQ?")
                lastQuery = line.at;
        }
        if (command)
            afterCommand.push_back(std::chrono::duration<double, std::milli>(ended - *command).count());
        // The command's own work: from the command to the end of the
        // exchange that confirmed it (its query's arrival plus one exchange).
        if (command && lastQuery)
            throughReadBack.push_back(std::chrono::duration<double, std::milli>(*lastQuery - *command).count()
                                      + exchange);
    }
    const double goal = 2 * exchange + 125.0;
    const double through = median(throughReadBack);
    std::printf("evalkit set vbias with confirmation, kit at 115200 baud: %.1f ms from the command reaching the kit "
                "to the end of the read-back that confirms it (goal < %.1f ms: two status exchanges of %.1f ms plus "
                "the 125 ms pause) %s; %.1f ms to the process's end; %.1f ms process start to end\n",
                through, goal, exchange, verdict(through > 0 && through < goal), median(afterCommand),
                median(whole));
}

// evalkit log --interval 0 against a kit paced as the real UART, beside what
// the wire itself allows: a status reply's bytes at 11 520 bytes/s.
void logRateAtBaud()
{
    sim::SimKit kit;
    kit.setBaud(115200);
    const int replyBytes = statusReplyBytes(kit.slavePath());
    QTemporaryDir dir;
    const QString path = dir.filePath("bench-baud.csv");
    const pid_t pid = startLog(kit.slavePath(), path);
    (void)QTest::qWaitFor([&] { return QFileInfo(path).size() >= 100 * 400; }, 60000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto rows = rowsOf(path);
    const double seconds = rows.size() > 1 ? rowSeconds(rows.last()) - rowSeconds(rows.first()) : 0.0;
    const double rate = seconds > 0 ? double(rows.size() - 1) / seconds : 0.0;
    const double wire = replyBytes > 0 ? 11520.0 / replyBytes : 0.0;
    std::printf("evalkit log --interval 0, kit at 115200 baud: %.1f rows/s; the wire's own limit: %.1f rows/s "
                "(%d reply bytes / 11520 bytes/s); %.0f %% of it\n",
                rate, wire, replyBytes, wire > 0 ? 100.0 * rate / wire : 0.0);
}

// The synchronous session alone, exchanging back to back in this process:
// the most any client of the link can reach.
double sessionRate()
{
    sim::SimKit kit;
    KitSession session;
    if (!session.open(QString::fromStdString(kit.slavePath())) || !session.identify().connected)
        return 0.0;
    const int count = 3000;
    int ok = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        ok += session.quickStatus().ok();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = double(ok) / seconds;
    std::printf("KitSession::quickStatus back to back in one process: %.0f exchanges/s\n", rate);
    return rate;
}

// The panel's worker while connected with no command waiting, counted at the
// kit.
double workerRate()
{
    sim::SimKit kit;
    const QList<PortEntry> ports{{QString::fromStdString(kit.slavePath()), "simulated kit", "NIBENCH"}};
    MainWindow window([&ports] { return ports; });
    window.setEndMainLoop([] {});
    window.widgets().BtnAutoConnect->click();
    auto polls = [&kit] {
        std::size_t count = 0;
        for (const auto &line : kit.received())
            count += line.text == "PSQ?";
        return count;
    };
    (void)QTest::qWaitFor([&] { return polls() >= 10; }, 20000);
    const std::size_t before = polls();
    const auto t0 = std::chrono::steady_clock::now();
    QTest::qWait(5000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = double(polls() - before) / seconds;
    window.funExit();
    window.link().shutdown();
    std::printf("panel worker, connected and idle: %.1f status exchanges/s\n", rate);
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    statusStartup();
    setWithConfirmation();
    logRateAtBaud();
    const double log = logRate();
    const double session = sessionRate();
    const double worker = workerRate();
    // The worker is paced by the panel's update timer, so the session's
    // back-to-back rate is the stricter floor.
    const double ofWorker = worker > 0 ? log / worker : 0.0;
    std::printf("evalkit log rate / panel worker's rate: %.2f (goal >= 0.9) %s; / the session's back-to-back rate: "
                "%.2f\n",
                ofWorker, verdict(ofWorker >= 0.9), session > 0 ? log / session : 0.0);
    return 0;
}
