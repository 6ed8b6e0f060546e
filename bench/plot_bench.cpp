// evalkit-plot-bench: a week of rows at one a second (600 000), as evalkit
// log writes them: the time to open it and the memory it takes, a repaint
// of the whole run 1920 pixels wide, and the time from a row appended to the
// file to its repaint; and ten weeks (6 M rows) drawn into a picture by the
// program itself. Each figure beside its goal, with whether it is met. Run by
// `make bench`.
#include "benchsupport.h"
#include "plot/plotpainter.h"
#include "plot/runsource.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ROWS = 600000;      // a week at one row a second
constexpr int LONG_ROWS = 6000000; // ten weeks
const QSize VIEW(1920, 1080);

// One row as evalkit log writes it (time_utc with milliseconds, then the
// status), formatted by hand: ten weeks of rows are written in seconds.
QByteArray row(qint64 ms, int i)
{
    const double t = i / 600.0;
    const double temp = -20 + 0.05 * std::sin(t) + (i % 97 == 0 ? 0.3 : 0);
    const bool ok = std::abs(temp + 20) < 0.2;
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[200];
    const int n = std::snprintf(text, sizeof text,
                                "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ,%.3f,28.500,5.00,5.00,-5.00,-5.00,1,%s,0,%s,0,0,"
                                "%.2f,-20.00,%.1f\n",
                                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                int(ms % 1000), 28.5 + 0.002 * std::sin(t * 7), i % 50000 < 600 ? "0" : "1",
                                ok ? "1" : "0", temp, 350 + 20 * std::sin(t / 3));
    return QByteArray(text, n);
}

void writeRun(const QString &path, int rows)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("# evalkit 1.0a\n# port: /dev/ttyUSB0\n# usb_serial: NI000001\n# power_firmware: bench\n"
               "# tec_firmware: bench\n# started_utc: 2026-03-01T00:00:00.000Z\n"
               "time_utc,vbias_V,vbias_set_V,vamp_plus_V,vamp_plus_set_V,vamp_minus_V,vamp_minus_set_V,amps_on,"
               "bias_on,low_power,temp_ok,dark_mode,auto_mode,temp_C,temp_set_C,tec_current_mA\n");
    const qint64 start = 1772323200000; // 2026-03-01T00:00:00Z
    QByteArray chunk;
    for (int i = 0; i < rows; ++i) {
        const qint64 gap = i > rows / 2 ? 120000 : 0; // two minutes lost mid-run
        chunk += row(start + qint64(i) * 1000 + gap, i);
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

struct ProcessRun {
    double ms = 0;
    double peakMiB = 0; // maximum resident set
    int exit = -1;
};

// evalkit-plot FILE --output PNG --size 1920x1080, as a process of its own.
ProcessRun drawPicture(const QString &file, const QString &png)
{
    std::fflush(nullptr);
    const long long started = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string in = file.toStdString(), out = png.toStdString();
        execl(EVALKIT_PLOT, EVALKIT_PLOT, in.c_str(), "--output", out.c_str(), "--size", "1920x1080",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {double(monotonicNs() - started) / 1e6, double(usage.ru_maxrss) / 1024.0,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Counts the calling thread only, so both readings must come from the same thread, and work done
// on other threads is not included.
long long threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// One paint into a 1920 px wide picture: wall time, and the thread's CPU time
// (which other processes on a shared machine disturb less).
std::pair<double, double> repaintMs(const RunData &run, const std::vector<TraceSpec> &traces, double x0, double x1,
                                    TraceReducer *cache)
{
    QImage image(VIEW, QImage::Format_RGB32);
    PlotView view;
    view.x0 = x0;
    view.x1 = x1;
    const long long started = monotonicNs(), cpu = threadCpuNs();
    QPainter painter(&image);
    paintPlot(painter, QRectF(QPointF(0, 0), QSizeF(VIEW)), run, traces, view, cache);
    painter.end();
    return {double(monotonicNs() - started) / 1e6, double(threadCpuNs() - cpu) / 1e6};
}

// The week and ten weeks drawn by the program, each beside its goals.
void pictures(const QTemporaryDir &dir, const QString &week)
{
    const ProcessRun w = drawPicture(week, dir.filePath("week.png"));
    std::printf("  evalkit-plot FILE --output week.png --size 1920x1080: %.0f ms, peak resident %.0f MiB "
                "(goal <= 75 MiB) %s (exit %d)\n",
                w.ms, w.peakMiB, verdict(w.exit == 0 && w.peakMiB <= 75), w.exit);
    const QString tenWeeks = dir.filePath("ten-weeks.csv");
    writeRun(tenWeeks, LONG_ROWS);
    const ProcessRun l = drawPicture(tenWeeks, dir.filePath("ten-weeks.png"));
    const double peakMB = l.peakMiB * 1024 * 1024 / 1e6;
    std::printf("  ten weeks, %d rows, %.0f MB of CSV, to a 1920x1080 PNG: %.0f ms (goal < 3000 ms) %s, peak "
                "resident %.0f MB (goal < 600 MB) %s (exit %d)\n",
                LONG_ROWS, double(QFileInfo(tenWeeks).size()) / 1e6, l.ms, verdict(l.exit == 0 && l.ms < 3000),
                peakMB, verdict(l.exit == 0 && peakMB < 600), l.exit);
    QFile::remove(tenWeeks);
}

// As the window pans: each paint a second further, the blocks kept from the first.
void panning(const RunData &run)
{
    const std::vector<TraceSpec> traces = tracesOf(run);
    const auto [x0, x1] = fullRange(run);
    TraceReducer wholeCache, hourCache;
    const auto [firstPaint, firstCpu] = repaintMs(run, traces, x0, x1, &wholeCache);
    std::vector<double> whole, wholeCpu, hour, hourCpu;
    for (int i = 1; i <= 9; ++i) {
        const auto [w, wc] = repaintMs(run, traces, x0 - i * 1000.0, x1 - i * 1000.0, &wholeCache);
        const auto [h, hc] = repaintMs(run, traces, x1 - 3600000 - i * 1000.0, x1 - i * 1000.0, &hourCache);
        whole.push_back(w);
        wholeCpu.push_back(wc);
        hour.push_back(h);
        hourCpu.push_back(hc);
    }
    std::printf("  first paint of the whole week: %.1f ms (CPU %.1f ms)\n", firstPaint, firstCpu);
    constexpr double FRAME_MS = 1000.0 / 60;
    std::printf("  repaint 1920 px wide, panning, median of 9 (goal: a frame, 16.7 ms at 60 Hz): whole week %.1f ms "
                "(CPU %.1f ms) %s, last hour %.1f ms (CPU %.1f ms) %s\n",
                median(whole), median(wholeCpu), verdict(median(whole) < FRAME_MS), median(hour), median(hourCpu),
                verdict(median(hour) < FRAME_MS));
}

// A row appended to the file, to its repaint: the change notice, the read, a paint.
void following(const QString &path, RunSource &source)
{
    const std::vector<TraceSpec> traces = tracesOf(source.data());
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    std::vector<double> latencies;
    TraceReducer followCache;
    qint64 next = qint64(source.data().timeMs.back()) + 1000;
    for (int i = 0; i < 15; ++i) {
        QEventLoop loop;
        long long written = 0;
        double painted = -1;
        auto connection = QObject::connect(&source, &RunSource::grown, [&] {
            repaintMs(source.data(), traces, source.data().timeMs.back() - 600000, source.data().timeMs.back(),
                      &followCache);
            painted = double(monotonicNs() - written) / 1e6;
            loop.quit();
        });
        QTimer::singleShot(200, &loop, [&] {
            const QByteArray line = row(next, ROWS + i);
            next += 1000;
            written = monotonicNs();
            if (::write(fd, line.constData(), std::size_t(line.size())) != line.size())
                loop.quit();
        });
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
        if (painted >= 0)
            latencies.push_back(painted);
    }
    ::close(fd);
    std::sort(latencies.begin(), latencies.end());
    const double worst = latencies.empty() ? 0.0 : latencies.back();
    std::printf("  appended row to its repaint (last 10 min in view): median %.1f ms, worst %.1f ms of %zu "
                "(goal: each < 100 ms) %s\n",
                median(latencies), worst, latencies.size(), verdict(latencies.size() == 15 && worst < 100));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("week.csv");
    writeRun(path, ROWS);
    std::printf("evalkit-plot, a week at one row a second: %d rows, %.0f MB of CSV\n", ROWS,
                double(QFileInfo(path).size()) / 1e6);
    pictures(dir, path);

    const long before = residentKiB();
    const long long opening = monotonicNs();
    RunSource source;
    source.open(path);
    const double openMs = double(monotonicNs() - opening) / 1e6;
    const long opened = residentKiB();
    std::printf("  open: %.0f ms (goal < 2000 ms) %s, %zu rows; resident %.0f MB after, %.0f MB for the run "
                "(goal < 150 MB in all) %s\n",
                openMs, verdict(openMs < 2000), source.data().rows(), double(opened) / 1024.0,
                double(opened - before) / 1024.0, verdict(double(opened) / 1024.0 < 150));
    panning(source.data());
    following(path, source);
    return 0;
}
