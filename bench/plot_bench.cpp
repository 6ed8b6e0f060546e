// evalkit-plot-bench: a week of rows at one a second (600 000), as evalkit
// log writes them: the time to open it and the memory it takes, a repaint
// of the whole run 1920 pixels wide, and the time from a row appended to the
// file to its repaint. Run by `make bench`.
#include "benchsupport.h"
#include "plotpainter.h"
#include "runsource.h"

#include <QDateTime>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ROWS = 600000;
const QSize VIEW(1920, 1080);

QByteArray row(qint64 ms, int i)
{
    const double t = i / 600.0;
    const double temp = -20 + 0.05 * std::sin(t) + (i % 97 == 0 ? 0.3 : 0);
    const bool ok = std::abs(temp + 20) < 0.2;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1() + ','
           + QByteArray::number(28.5 + 0.002 * std::sin(t * 7), 'f', 3) + ",28.500,5.00,5.00,-5.00,-5.00,1,"
           + (i % 50000 < 600 ? "0" : "1") + ",0," + (ok ? "1" : "0") + ",0,0,"
           + QByteArray::number(temp, 'f', 2) + ",-20.00," + QByteArray::number(350 + 20 * std::sin(t / 3), 'f', 1)
           + '\n';
}

void writeWeek(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("# evalkit 1.0a\n# port: /dev/ttyUSB0\n# usb_serial: NI000001\n# power_firmware: bench\n"
               "# tec_firmware: bench\n# started_utc: 2026-03-01T00:00:00.000Z\n"
               "time_utc,vbias_V,vbias_set_V,vamp_plus_V,vamp_plus_set_V,vamp_minus_V,vamp_minus_set_V,amps_on,"
               "bias_on,low_power,temp_ok,dark_mode,auto_mode,temp_C,temp_set_C,tec_current_mA\n");
    const qint64 start = 1772323200000; // 2026-03-01T00:00:00Z
    QByteArray chunk;
    for (int i = 0; i < ROWS; ++i) {
        const qint64 gap = i > 300000 ? 120000 : 0; // two minutes lost mid-week
        chunk += row(start + qint64(i) * 1000 + gap, i);
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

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

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("week.csv");
    writeWeek(path);
    std::printf("evalkit-plot, a week at one row a second: %d rows, %.0f MB of CSV\n", ROWS,
                double(QFileInfo(path).size()) / 1e6);

    // The program itself: read the week, draw it and write a PNG, as a process.
    {
        std::fflush(nullptr);
        const long long started = monotonicNs();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string file = path.toStdString(), png = dir.filePath("week.png").toStdString();
            execl(EVALKIT_PLOT, EVALKIT_PLOT, file.c_str(), "--output", png.c_str(), "--size", "1920x1080",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        std::printf("  evalkit-plot FILE --output week.png --size 1920x1080: %.0f ms, peak resident %.0f MB "
                    "(exit %d)\n",
                    double(monotonicNs() - started) / 1e6, double(usage.ru_maxrss) / 1024.0,
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    const long before = residentKiB();
    const long long opening = monotonicNs();
    RunSource source;
    source.open(path);
    const double openMs = double(monotonicNs() - opening) / 1e6;
    const long opened = residentKiB();
    std::printf("  open: %.0f ms (goal < 2000 ms), %zu rows; resident %.0f MB after, %.0f MB for the run "
                "(goal < 150 MB in all)\n",
                openMs, source.data().rows(), double(opened) / 1024.0, double(opened - before) / 1024.0);

    const std::vector<TraceSpec> traces = tracesOf(source.data());
    const auto [x0, x1] = fullRange(source.data());
    // As the window pans: each paint a second further, the blocks kept from the first.
    TraceReducer wholeCache, hourCache;
    const auto [firstPaint, firstCpu] = repaintMs(source.data(), traces, x0, x1, &wholeCache);
    std::vector<double> whole, wholeCpu, hour, hourCpu;
    for (int i = 1; i <= 9; ++i) {
        const auto [w, wc] = repaintMs(source.data(), traces, x0 - i * 1000.0, x1 - i * 1000.0, &wholeCache);
        const auto [h, hc] = repaintMs(source.data(), traces, x1 - 3600000 - i * 1000.0, x1 - i * 1000.0, &hourCache);
        whole.push_back(w);
        wholeCpu.push_back(wc);
        hour.push_back(h);
        hourCpu.push_back(hc);
    }
    std::printf("  first paint of the whole week: %.1f ms (CPU %.1f ms)\n", firstPaint, firstCpu);
    std::printf("  repaint 1920 px wide, panning: whole week %.1f ms (CPU %.1f ms), last hour %.1f ms (CPU %.1f ms); "
                "median of 9; goal: a frame, 16.7 ms at 60 Hz\n",
                median(whole), median(wholeCpu), median(hour), median(hourCpu));

    // A row appended to the file, to its repaint: the change notice, the read, a paint.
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
    std::printf("  appended row to its repaint (last 10 min in view): median %.1f ms, worst %.1f ms of %zu "
                "(goal < 100 ms)\n",
                median(latencies), latencies.empty() ? 0.0 : latencies.back(), latencies.size());
    return 0;
}
