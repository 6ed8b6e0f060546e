// evalkit-plot as a user runs it, against runs a real evalkit writes from the
// simulated kit: a picture from a log, a live pipe and a growing file
// followed, and the faults a user meets (no file, a file not ours).
#include "ivcurve/breakdown.h"
#include "plot/exporter.h"
#include "badprofiles.h"
#include "sipmmodel.h"
#include "link/sipmprofile.h"
#include "plot/runsource.h"
#include "plot/runreader.h"
#include "plot/traces.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Runs evalkit and evalkit-plot as child processes and judges them by exit code, standard error
// and the pictures they leave, while a few tests use the reader, the CSV export and RunSource
// within the test process. The first step records a short log from the simulated kit, and several
// tests then read that one log, so it must stay unchanged; a test that needs to alter a file
// writes one of its own. SVG pictures are read back into texts and stroke colours and compared
// with what the reader finds in the same run. All files live in one temporary folder.
struct Run {
    // Stays -1 for a run that timed out or crashed, a value no test expects, so such a run cannot
    // pass for a normal end.
    int code = -1;
    QString out, err;
};

// Blocks until the program ends or the time is up. A program that could not be started takes the
// timeout branch too, because waitForFinished() returns false for it.
Run runProgram(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process really end before QProcess is destroyed, which
        // would otherwise happen with the child still running.
        process.kill();
        process.waitForFinished();
        run.err = "did not end in time";
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run plot(const QStringList &args) { return runProgram(EVALKIT_PLOT_PATH, args); }

struct Svg {
    QStringList texts;
    QStringList pathStrokes; // the stroke colour each <path> or <polyline> is drawn with
    QString title;
};

// A <path> often has no stroke of its own but takes it from a group around it. The reader
// therefore keeps a stack with one entry for each open element: in <g stroke="#d62728"><path/></g>
// the path finds no attribute, copies the group's entry and is recorded as #d62728.
Svg readSvg(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&file);
    Svg svg;
    // The empty entry at the bottom is what a root element without a stroke inherits; it also
    // keeps last() from being called on an empty list.
    QStringList strokes = {QString()};
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString stroke = xml.attributes().value("stroke").toString();
            strokes << (stroke.isEmpty() ? strokes.last() : stroke);
            if (xml.name() == QLatin1String("path") || xml.name() == QLatin1String("polyline"))
                svg.pathStrokes << strokes.last();
            else if (xml.name() == QLatin1String("text"))
                svg.texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
            else if (xml.name() == QLatin1String("title"))
                svg.title = xml.readElementText();
            // After a text or title the loop will not meet the end tag again, so its entry is
            // taken off here. A path is still at its start tag at this point, and its entry goes
            // when the end tag comes. Without this the stack would drift and later paths would get
            // a wrong colour.
            if (xml.isEndElement())
                strokes.removeLast(); // readElementText() ended the element
        } else if (xml.isEndElement()) {
            strokes.removeLast();
        }
    }
    return svg;
}

// Reads a finished file in one go, as the yardstick for what the programs draw, export or follow.
RunData readRun(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    RunData run;
    RunReader reader(run);
    reader.feed(file.readAll());
    reader.finish();
    return run;
}

} // namespace

class TestPlotProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void svgOfARecordedLog();
    void pngWithChosenTraces();
    void sweepAgainstItsSetPoints();
    void visibleRowsAsCsv();
    void liveLogThroughAPipe();
    void followsAGrowingLog();
    void fileReplacedOrCutIsReadAgain();
    void faults_data();
    void faults();
    void trackAndCurrentAsAPhysicistReadsThem();
    void nothingToDraw_data();
    void nothingToDraw();
    void ivSweep_data();
    void ivSweep();
    void ivSweepMarksWhatVbdFinds();
    void ivSweepCorrectedByItsRecordedZero();
    void ivPictureShowsWhatTheCurveHas_data();
    void ivPictureShowsWhatTheCurveHas();
    void readingsTheCurveCannotUse_data();
    void readingsTheCurveCannotUse();
    void severalScansInOneFigure();
    void severalFilesRefused_data();
    void severalFilesRefused();
    void calibrationFile_data();
    void calibrationFile();
    void calibrationResidualsInMillivolts();
    void badCalibrationRefused_data();
    void badCalibrationRefused();
    void badProfilesRefused_data();
    void badProfilesRefused();

private:
    // The folder goes with its files when the test object is destroyed. The tests share it, so
    // each file name must be used by one test only.
    QTemporaryDir m_dir;
    QString m_log;
};

void TestPlotProgram::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath("run.csv");
    // Two seconds at 0.1 s give about 20 rows. Later tests rely on enough of them: one asks for at
    // least 10, and another takes its limits from rows 3 and 7. If this step fails, Qt Test runs
    // none of the tests.
    const Run log =
        runProgram(EVALKIT_PATH, {"log", m_log, "--sim", "--quiet", "--interval", "0.1", "--duration", "2"});
    QVERIFY2(log.code == 0, qPrintable(log.err));
}

void TestPlotProgram::svgOfARecordedLog()
{
    const QString svgPath = m_dir.filePath("run.svg");
    const Run run = plot({m_log, "--output", svgPath, "--size", "1200x800"});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(!run.err.contains("evalkit-plot:"), qPrintable(run.err)); // nothing left out

    const RunData log = readRun(m_log);
    QVERIFY(log.rows() >= 10);
    const Svg svg = readSvg(svgPath);
    // A path for every trace drawn, in its colour (a set point shares its
    // reading's colour, drawn dashed).
    for (const TraceSpec &trace : tracesOf(log)) {
        // The colour count below runs over all traces, so it holds only if none is hidden by
        // default.
        QVERIFY(trace.shown);
        int sameColour = 0;
        // The count includes the trace itself. A reading and its set point in one colour make 2,
        // so at least two paths must have that colour; a single path would show that one of them
        // is missing. More are allowed, as other lines may use the colour.
        for (const TraceSpec &other : tracesOf(log))
            sameColour += other.color == trace.color;
        QVERIFY2(svg.pathStrokes.count(trace.color.name()) >= sameColour, qPrintable(trace.name));
    }
    // Axes with their units, and the legend.
    for (const char *label : {"Voltage (V)", "Temperature (°C)", "TEC current (mA)", "Local time", "vbias (V)",
                              "temp_set (°C)", "tec_current (mA)"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(label)), qPrintable(svg.texts.join(" | ")));
    // The title from the "#" lines.
    QVERIFY(!log.powerFirmware.isEmpty());
    // The heading is the first text in the SVG. value(0) gives an empty string when there is none,
    // so the check fails instead of crashing. The firmware had to be non-empty first, since
    // contains() is true for an empty string.
    const QString heading = svg.texts.value(0);
    QVERIFY2(heading.startsWith("Log") && heading.contains(log.powerFirmware), qPrintable(heading));
    QVERIFY(svg.title.contains(log.powerFirmware));
}

void TestPlotProgram::pngWithChosenTraces()
{
    const QString png = m_dir.filePath("temp.png");
    // One name is given without its unit and one with it; both forms must be accepted.
    const Run run = plot({m_log, "--output", png, "--size", "640x400", "--traces", "temp,temp_set_C"});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const QImage image(png);
    QCOMPARE(image.size(), QSize(640, 400));
    // The temperature's red is in the picture; the bias's blue is not.
    bool red = false, blue = false;
    // Looks for exact colours, so pixels blended at a line's edge do not count and one fully
    // covered pixel is enough for red. The scan covers the whole picture because blue must be
    // absent everywhere.
    for (int y = 0; y < image.height(); y += 1)
        for (int x = 0; x < image.width(); x += 1) {
            const QRgb c = image.pixel(x, y);
            red = red || c == QColor(0xd6, 0x27, 0x28).rgb();
            blue = blue || c == QColor(0x1f, 0x5f, 0xbf).rgb();
        }
    QVERIFY(red);
    QVERIFY(!blue);

    // A wrong trace name is a usage fault with code 2, apart from code 1 for a file that cannot be
    // read. The message must name the wrong trace and offer the known ones.
    const Run unknown = plot({m_log, "--output", png, "--traces", "temp,pressure"});
    QCOMPARE(unknown.code, 2);
    QVERIFY2(unknown.err.contains("\"pressure\"") && unknown.err.contains("vbias"), qPrintable(unknown.err));
}

void TestPlotProgram::sweepAgainstItsSetPoints()
{
    const QString csv = m_dir.filePath("sweep.csv");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written by hand so that the failing point is known: the middle one ends with status 2 and
    // has no result, which leaves an empty last field.
    file.write("# evalkit 1.0a\n# usb_serial: NI123456\n# command: evalkit sweep vbias 27 26 0.5 -- ./count\n"
               "time_utc,point,vbias_point_V,vbias_V,vbias_set_V,temp_C,temp_set_C,command_status,result_counts\n"
               "2026-03-04T12:00:00Z,0,27,27.00,27,-20,-20,0,1200\n"
               "2026-03-04T12:00:05Z,1,26.5,26.50,26.5,-20,-20,2,\n"
               "2026-03-04T12:00:10Z,2,26,26.00,26,-20,-20,0,400\n");
    file.close();
    const QString svgPath = m_dir.filePath("sweep.svg");
    const Run run = plot({csv, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    for (const char *label : {"Bias set point (V)", "exit status", "result_counts", "Temperature (°C)"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(label)), qPrintable(svg.texts.join(" | ")));
    QVERIFY(svg.texts.value(0).startsWith("Sweep of kit NI123456"));
    QVERIFY(svg.texts.contains("evalkit sweep vbias 27 26 0.5 -- ./count"));
    // The failed point is marked in red.
    QVERIFY(svg.pathStrokes.contains("#d01010"));
}

void TestPlotProgram::visibleRowsAsCsv()
{
    const RunData log = readRun(m_log);
    // Both limits belong to the range: rows 3, 4, 5, 6 and 7 make the 5 rows expected below. Row 2
    // of the export is therefore row 3 + 2 = 5 of the log.
    const double from = log.timeMs[3], to = log.timeMs[7];
    const QString path = m_dir.filePath("visible.csv");
    // An empty string means success; otherwise the text is the fault, as in the last check of this
    // test.
    QCOMPARE(exportCsv(path, log, from, to), QString());
    const RunData part = readRun(path);
    QCOMPARE(int(part.rows()), 5);
    QCOMPARE(part.issueCount, 0);
    QCOMPARE(part.timeMs.front(), from);
    QCOMPARE(part.kitSerial, log.kitSerial);
    for (const auto &column : log.columns)
        QCOMPARE(part.column(column.name)->values[2], column.values[5]);
    QVERIFY(exportCsv("/nonexistent/visible.csv", log, from, to).contains("cannot write"));
}

void TestPlotProgram::liveLogThroughAPipe()
{
    const QString svgPath = m_dir.filePath("pipe.svg");
    // The "-" stands for standard output on the left and standard input on the right. The single
    // quotes keep paths with spaces whole. The shell returns the status of the last command, so
    // the code checked below is that of evalkit-plot.
    const QString line = QStringLiteral("'%1' log - --sim --quiet --format jsonl --interval 0.1 --duration 1 | "
                                        "'%2' - --output '%3'")
                             .arg(EVALKIT_PATH, EVALKIT_PLOT_PATH, svgPath);
    const Run run = runProgram("/bin/sh", {"-c", line});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    QVERIFY(svg.pathStrokes.contains(QColor(0x1f, 0x5f, 0xbf).name()));
    QVERIFY(svg.texts.contains(QString::fromUtf8("Temperature (°C)")));
}

void TestPlotProgram::followsAGrowingLog()
{
    const QString path = m_dir.filePath("growing.csv");
    QProcess log;
    log.start(EVALKIT_PATH, {"log", path, "--sim", "--quiet", "--interval", "0.1", "--duration", "3"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
    RunSource source;
    // Opening is tried again until it gives no message, since the file can exist before anything
    // useful has been written to it.
    QTRY_COMPARE_WITH_TIMEOUT(source.open(path), QString(), 5000);
    QSignalSpy grown(&source, &RunSource::grown);
    QTRY_VERIFY_WITH_TIMEOUT(source.data().rows() >= 3, 20000);
    // With 3 rows seen, the next wait needs at least 7, which shows that the source keeps
    // following and did not just read once.
    const std::size_t seen = source.data().rows();
    QTRY_VERIFY_WITH_TIMEOUT(source.data().rows() > seen + 3, 20000);
    QVERIFY(grown.count() >= 2);
    QVERIFY(log.waitForFinished(30000));
    QCOMPARE(log.exitCode(), 0);
    // Every row the log holds at its end, none twice and none reported bad.
    const std::size_t rows = readRun(path).rows();
    // The log has ended, so its row count is final, but the source may still have to pick up the
    // last rows; hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(source.data().rows(), rows, 5000);
    QCOMPARE(source.data().issueCount, 0);
}

void TestPlotProgram::fileReplacedOrCutIsReadAgain()
{
    const QString path = m_dir.filePath("rewritten.csv");
    QFile source(m_log);
    source.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = source.readAll().split('\n');
    // Counts the "#" lines and adds one for the column header, so lines[head + i] is data row i.
    const int head = int(std::count_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith('#'); })) + 1;
    auto write = [&](const QString &to, int rows) {
        QFile f(to);
        f.open(QIODevice::WriteOnly);
        for (int i = 0; i < head + rows; ++i)
            f.write(lines[i] + '\n');
    };
    write(path, 5);
    RunSource run;
    QCOMPARE(run.open(path), QString());
    QCOMPARE(int(run.data().rows()), 5);
    QSignalSpy restarted(&run, &RunSource::restarted);

    {
        // The inner block closes the file, and so flushes it, before the wait begins.
        QFile f(path);
        f.open(QIODevice::Append);
        f.write(lines[head + 5] + '\n' + lines[head + 6].left(20)); // a row and a half
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(run.data().rows()), 6, 5000);
    QVERIFY(run.data().issues.empty());

    // join() puts no line end after the last line, so one byte is added for it. The file then ends
    // exactly after its third row and is shorter than what was already read.
    QFile::resize(path, lines.mid(0, head + 3).join('\n').size() + 1);
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 5000);
    QVERIFY2(restarted.last().first().toString().contains("was cut"), qPrintable(restarted.last().first().toString()));
    QCOMPARE(int(run.data().rows()), 3);

    // Written under another name and renamed over the old path, so the path leads to a different
    // file in one step. Writing to the path itself would only truncate the same file. With 8 rows
    // against 3 the new file is longer, so its size does not give the change away.
    const QString replacement = m_dir.filePath("replacement.csv");
    write(replacement, 8);
    QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 2, 5000);
    QVERIFY(restarted.last().first().toString().contains("was replaced"));
    QCOMPARE(int(run.data().rows()), 8);
}

void TestPlotProgram::faults_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such file") << QByteArray() << 1 << "cannot open %1: No such file or directory";
    QTest::newRow("not a run of evalkit") << QByteArray("name,age\nann,31\n") << 1 << "%1:1: not a log";
    QTest::newRow("a bad row: said, the rest drawn")
        << QByteArray("time_utc,vbias_V\n2026-03-04T12:00:00Z,28.5\n2026-03-04T12:00:01Z,x\n2026-03-04T12:00:02Z,1,2\n")
        << 0 << "%1:4: 3 fields where the header has 2";
}

void TestPlotProgram::faults()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The hash gives a name without the spaces and colons of the data tag.
    const QString path = m_dir.filePath(QString("fault-%1.csv").arg(qHash(QString(QTest::currentDataTag()))));
    // An empty message skips arg(), which would warn about a missing %1; contains() then accepts
    // whatever was printed.
    const QString expected = message.isEmpty() ? QString() : message.arg(path);
    if (!content.isEmpty()) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    const QString svg = m_dir.filePath("fault.svg");
    // The data rows share this picture name, so one left from an earlier row would spoil the check
    // that a picture exists exactly when the code is 0.
    QFile::remove(svg);
    const Run run = plot({path, "--output", svg});
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(expected), qPrintable(run.err));
    QCOMPARE(QFile::exists(svg), code == 0);
    if (code == 1 && content.isEmpty()) {
        // The window says the same and ends with 1, before showing anything.
        const Run window = runProgram(EVALKIT_PLOT_PATH, {path});
        QCOMPARE(window.code, 1);
        QVERIFY(window.err.contains(expected));
    }
}

// A track: the overvoltage's deviation in mV with the grid's ±5 mV in view,
// fitted to the rows it followed on (not the opening row, still at the kit's
// set point 2.6 V above, nor the ramp down from it or a clamp 0.8 V below),
// bands where compensation held or clamped. A sweep's captured current: a
// log lane in SI form, its values <= 0 counted.
void TestPlotProgram::trackAndCurrentAsAPhysicistReadsThem()
{
    const QString track = m_dir.filePath("track.csv");
    QFile t(track);
    QVERIFY(t.open(QIODevice::WriteOnly));
    t.write("# overvoltage_V: 3\ntime_utc,temp_C,vbd_V,target_V,sent_V,confirmed_V,overvoltage_V,vbias_V,action\n");
    for (int i = 0; i < 30; ++i) {
        const char *action = i == 0 ? "followed" : i < 4 ? "ramping" : i >= 10 && i < 14 ? "held: stale"
                           : i >= 20 && i < 24 ? "clamped" : "followed";
        const double overvoltage = i < 4 ? 5.6 : i >= 20 && i < 24 ? 2.2 : 3 + (i % 3 - 1) * 0.004;
        t.write(QStringLiteral("2026-03-04T12:00:%1.000Z,20,25,28,%2,28,%3,28.001,%4\n")
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(i == 0 ? QString() : QStringLiteral("28"))
                    .arg(overvoltage)
                    .arg(action)
                    .toUtf8());
    }
    t.close();
    const QString trackSvg = m_dir.filePath("track.svg");
    Run run = plot({track, "--output", trackSvg});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    Svg svg = readSvg(trackSvg);
    for (const char *text : {"overvoltage_deviation (mV)", "held", "clamped", "-5 mV", "5 mV", "28 V"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(text)), qPrintable(text + (" not in " + svg.texts.join(" | "))));

    const QString sweep = m_dir.filePath("iv.csv");
    QFile f(sweep);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("time_utc,point,vbias_point_V,vbias_V,command_status,result_current_A\n");
    const double currents[] = {-1e-11, 0, 2e-10, 1e-9, 1e-8, 1e-7, 1e-6};
    for (int i = 0; i < 7; ++i)
        f.write(QStringLiteral("2026-03-04T12:00:0%1.000Z,%1,%2,%2,0,%3\n").arg(i).arg(25 + 0.1 * i).arg(currents[i]).toUtf8());
    f.close();
    const QString ivSvg = m_dir.filePath("iv.svg");
    run = plot({sweep, "--output", ivSvg});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    svg = readSvg(ivSvg);
    for (const char *text : {"10 nA", "1 µA", "2 values ≤ 0 left out (log scale)"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(text)), qPrintable(text + (" not in " + svg.texts.join(" | "))));
    QCOMPARE(plot({sweep, "--output", ivSvg, "--log", "pressure"}).code, 2);
}

void TestPlotProgram::nothingToDraw_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QByteArray row = "time_utc,vbias_V\n2026-03-04T12:00:00Z,28.5\n2026-03-04T12:10:00Z,28.5\n";
    QTest::newRow("nothing in the file yet") << QByteArray() << QStringList() << 1 << "no rows yet";
    QTest::newRow("its # lines and header only")
        << QByteArray("# evalkit 1.0a\n# port: /dev/pts/3\ntime_utc,vbias_V\n") << QStringList() << 1 << "no rows yet";
    QTest::newRow("--from past the end") << row << QStringList{"--from", "2026-03-04T13:00Z"} << 2
                                         << "--from 2026-03-04T13:00Z is past the run's end";
    QTest::newRow("--to before the start") << row << QStringList{"--to", "2026-03-04T11:00Z"} << 2
                                           << "--to 2026-03-04T11:00Z is before the run's start";
}

void TestPlotProgram::nothingToDraw()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QString path = m_dir.filePath("nothing.csv");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const QString svg = m_dir.filePath("nothing.svg");
    QFile::remove(svg);
    const Run run = plot(QStringList{path, "--output", svg} + args);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!QFile::exists(svg));
}

// A dark I-V curve of the SiPM model as a captured sweep writes it: the bias
// measured and the current as "result" (one number per point).
static QByteArray ivSweepCsv(const std::vector<iv::IvPoint> &points, double celsius = 20)
{
    QByteArray csv = "# usb_serial: NI123456\n"
                     "time_utc,point,vbias_point_V,vbias_V,vbias_set_V,temp_C,command_status,result\n";
    for (std::size_t k = 0; k < points.size(); ++k)
        csv += QStringLiteral("2026-03-04T12:%1:%2Z,%3,%4,%4,%4,%6,0,%5\n")
                   .arg(k / 60, 2, 10, QLatin1Char('0'))
                   .arg(k % 60, 2, 10, QLatin1Char('0'))
                   .arg(k)
                   .arg(points[k].bias, 0, 'f', 3)
                   .arg(points[k].current, 0, 'g', 7)
                   .arg(celsius, 0, 'f', 2)
                   .toUtf8();
    return csv;
}

// An I-V sweep: the current on a log axis against the measured bias, d ln I/dV
// in its own lane, and V_LD marked at the analysis's value, which is the
// model's own LD maximum; a curve without a breakdown says why in the lane.
void TestPlotProgram::ivSweep_data()
{
    QTest::addColumn<double>("vbd");  // the model's; NaN: a flat floor
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("wobble"); // of the flat floor, relative
    QTest::newRow("the model at 24.5 V") << 24.5 << QStringList() << 0.0;
    QTest::newRow("the model at 52.1 V, current named") << 52.1 << QStringList{"--current", "result"} << 0.0;
    QTest::newRow("a disconnected SiPM: a flat floor") << double(NAN) << QStringList() << 0.2;
    // d ln I/dV is 0 but for rounding: its lane reads 0, not ticks of the noise.
    QTest::newRow("a floor that never moves") << double(NAN) << QStringList() << 0.0;
}

void TestPlotProgram::ivSweep()
{
    QFETCH(double, vbd);
    QFETCH(QStringList, args);
    QFETCH(double, wobble);
    std::vector<iv::IvPoint> points;
    sipmmodel::Model model;
    if (std::isnan(vbd)) {
        for (int k = 0; k < 120; ++k)
            points.push_back({23.0 + 0.02 * k, 2e-12 * (1.0 + wobble * ((k * 7) % 5) / 5.0)});
    } else {
        // A peak as broad as a real SiPM's at 20 mV steps (as in tst_ivcurve).
        model.amp = 1e-8;
        model.vp = 1.0;
        model.vbd = vbd;
        model.vcr = vbd + 8.0;
        points = sipmmodel::scan(model, vbd - 1.5, vbd + 2.5, 0.02);
    }
    const QString csv = m_dir.filePath("iv-model.csv");
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ivSweepCsv(points));
    f.close();
    const QString svgPath = m_dir.filePath("iv-model.svg");
    const Run run = plot(QStringList{csv, "--output", svgPath} + args);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    for (const char *text : {"Current (A)", "d ln I/dV (1/V)", "Bias, measured (V)"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(text)), qPrintable(text + (" not in " + svg.texts.join(" | "))));
    QVERIFY2(!svg.texts.contains("Bias set point (V)"), qPrintable(svg.texts.join(" | ")));

    // The mark's label (the title and the legend name V_LD too).
    const QStringList marks = svg.texts.filter(QRegularExpression(std::isnan(vbd) ? "^No V_LD" : "^V_LD [0-9]"));
    if (std::isnan(vbd)) {
        QCOMPARE(marks.size(), 1);
        QVERIFY2(marks.front().startsWith("No V_LD: the current never reaches"), qPrintable(marks.front()));
        QVERIFY2(svg.texts.filter(QRegularExpression("^-?[0-9.]+e-")).isEmpty(), qPrintable(svg.texts.join(" | ")));
        // A --current that names no column: refused, naming the captured ones.
        const Run wrong = plot({csv, "--output", svgPath, "--current", "result_current_A"});
        QCOMPARE(wrong.code, 2);
        QVERIFY2(wrong.err.contains("no column result_current_A in this sweep (its captured columns: result)"),
                 qPrintable(wrong.err));
        return;
    }
    QCOMPARE(marks.size(), 1);
    static const QRegularExpression form(QStringLiteral("^V_LD ([0-9.]+) ± ([0-9.]+) V$"));
    const auto match = form.match(marks.front());
    QVERIFY2(match.hasMatch(), qPrintable(marks.front()));
    const double marked = match.captured(1).toDouble();
    // The analysis's own value (the same function evalkit vbd uses) ...
    std::vector<iv::IvPoint> asRead;
    for (const auto &p : points)
        asRead.push_back({double(float(QString::number(p.bias, 'f', 3).toDouble())),
                          double(float(QString::number(p.current, 'g', 7).toDouble()))});
    const iv::IvResult result = iv::analyseIvCurve(asRead);
    QVERIFY(result.ok());
    QVERIFY2(std::abs(marked - result.vbd) <= 0.0005, qPrintable(marks.front() + " / " + QString::number(result.vbd, 'f', 4)));
    // ... which is the model's LD maximum within one step.
    QVERIFY2(std::abs(marked - model.logDerivativeMaximum()) <= 0.02,
             qPrintable(marks.front() + " / " + QString::number(model.logDerivativeMaximum(), 'f', 4)));
}

// A real scan of the simulator's SiPM, as evalkit sweep --capture wrote it:
// the plot marks the V_LD and σ evalkit vbd finds in the same file, and its
// title says them with the spread (labelled so, apart from σ) and the
// temperature at the peak. (The plot keeps floats: one current a unit in its
// seventh digit from the file's number once moved the plot's V_LD 5 mV from
// vbd's.)
void TestPlotProgram::ivSweepMarksWhatVbdFinds()
{
    const QString svgPath = m_dir.filePath("sim-iv.svg");
    const Run run = plot({SIM_SCAN_PATH, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    const QStringList marks = svg.texts.filter(QRegularExpression("^V_LD [0-9]"));
    QCOMPARE(marks.size(), 1);
    const Run vbd = runProgram(EVALKIT_PATH, {"vbd", "--json", SIM_SCAN_PATH});
    QVERIFY2(vbd.code == 0, qPrintable(vbd.err));
    const QJsonObject found = QJsonDocument::fromJson(vbd.out.toUtf8()).object();
    // σ is in vbd's table: FILE VBD_V SIGMA_V SPREAD_V ...
    const Run table = runProgram(EVALKIT_PATH, {"vbd", SIM_SCAN_PATH});
    const QString sigma = table.out.section(u'\n', 1, 1).simplified().section(u' ', 2, 2);
    QVERIFY2(QRegularExpression("^0\\.[0-9]{4}$").match(sigma).hasMatch(), qPrintable(table.out));
    const QString vld = QStringLiteral("V_LD %1 ± %2 V").arg(found["vbd_V"].toDouble(), 0, 'f', 4).arg(sigma);
    QCOMPARE(marks.front(), vld);
    const QString title = svg.texts.value(0);
    for (const QString &part : {QStringLiteral("I-V sweep sim-iv-20C.csv"), vld,
                                QStringLiteral("spread ±%1 V").arg(found["vbd_spread_V"].toDouble(), 0, 'f', 4),
                                QStringLiteral("%1 °C at the peak").arg(found["temperature_C"].toDouble(), 0, 'f', 2),
                                QStringLiteral("flags: none")})
        QVERIFY2(title.contains(part), qPrintable(part + " not in " + title));
    QCOMPARE(svg.title, svg.texts.value(0) + QStringLiteral(" — ") + svg.texts.value(1) + QStringLiteral(" — ")
                            + svg.texts.value(2));
}

// The same scan read by an ammeter 50 pA low, its file recording that zero
// (as calibrate --measure-zero writes it): the plot corrects the readings as
// evalkit vbd does, and marks the clean scan's V_LD.
void TestPlotProgram::ivSweepCorrectedByItsRecordedZero()
{
    QFile clean(SIM_SCAN_PATH);
    QVERIFY(clean.open(QIODevice::ReadOnly));
    QByteArray shifted;
    bool header = false;
    int resultAt = -1;
    for (const QByteArray &line : clean.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) {
            shifted += line + '\n';
            continue;
        }
        QList<QByteArray> cells = line.split(',');
        if (!header) {
            header = true;
            resultAt = int(cells.indexOf("result"));
            shifted += "# ammeter_zero_A: -5e-11\n" + line + '\n';
            continue;
        }
        cells[resultAt] = QByteArray::number(cells[resultAt].toDouble() - 50e-12, 'g', 7);
        shifted += cells.join(',') + '\n';
    }
    QVERIFY(resultAt >= 0);
    const QString scan = m_dir.filePath("zeroed-iv.csv"), svgPath = m_dir.filePath("zeroed-iv.svg");
    QFile out(scan);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(shifted) == shifted.size());
    out.close();
    const Run run = plot({scan, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const QStringList marks = readSvg(svgPath).texts.filter(QRegularExpression("^V_LD [0-9]"));
    QCOMPARE(marks.size(), 1);
    const auto vbdOf = [](const QString &file) {
        const Run vbd = runProgram(EVALKIT_PATH, {"vbd", "--json", file});
        return QJsonDocument::fromJson(vbd.out.toUtf8()).object()["vbd_V"].toDouble();
    };
    const double zeroed = vbdOf(scan), plain = vbdOf(SIM_SCAN_PATH);
    QVERIFY2(std::abs(zeroed - plain) < 0.0005, qPrintable(QString("%1 V against %2 V").arg(zeroed).arg(plain)));
    QVERIFY2(marks.front().startsWith(QStringLiteral("V_LD %1 ").arg(zeroed, 0, 'f', 4)), qPrintable(marks.front()));
    // Beside the clean scan in one figure: the same V_LD marked twice, the
    // zero said of its file.
    const QString both = m_dir.filePath("zeroed-both.svg");
    const Run figure = plot({SIM_SCAN_PATH, scan, "--output", both});
    QVERIFY2(figure.code == 0, qPrintable(figure.err));
    const Svg svg = readSvg(both);
    QCOMPARE(svg.texts.filter(QStringLiteral("V_LD %1 V").arg(zeroed, 0, 'f', 3)).size(), 2);
    QVERIFY2(svg.texts.value(1).contains(QStringLiteral("zeroed-iv.csv: V_LD %1 ± ").arg(zeroed, 0, 'f', 4))
                 && svg.texts.value(1).endsWith(QStringLiteral(", ammeter zero -50.0 pA")),
             qPrintable(svg.texts.value(1)));
}

// What the I-V picture draws beside the curve: the exit status only where a
// point failed, and a legend of the traces drawn (nothing greyed: a picture
// has nothing to click).
void TestPlotProgram::ivPictureShowsWhatTheCurveHas_data()
{
    QTest::addColumn<int>("failedPoint"); // a point whose exit status is 1; -1: none
    QTest::newRow("every status 0") << -1;
    QTest::newRow("one point failed") << 40;
}

void TestPlotProgram::ivPictureShowsWhatTheCurveHas()
{
    QFETCH(int, failedPoint);
    QFile scan(SIM_SCAN_PATH);
    QVERIFY(scan.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = scan.readAll().split('\n');
    int header = 0;
    while (header < lines.size() && !lines[header].startsWith("time_utc,"))
        ++header;
    if (failedPoint >= 0) {
        QList<QByteArray> fields = lines[header + 1 + failedPoint].split(',');
        const int status = int(lines[header].split(',').indexOf("command_status"));
        fields[status] = "1";
        lines[header + 1 + failedPoint] = fields.join(',');
    }
    const QString csv = m_dir.filePath("status.csv"), svgPath = m_dir.filePath("status.svg");
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.join('\n'));
    f.close();
    const Run run = plot({csv, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    QCOMPARE(svg.texts.contains("exit status"), failedPoint >= 0);
    // The legend: the current and its log-derivative (and the status where drawn), no hidden trace.
    for (const char *hidden : {"vbias_set (V)", "vamp_plus (V)", "temp (°C)", "tec_current (mA)"})
        QVERIFY2(!svg.texts.contains(QString::fromUtf8(hidden)), hidden);
    QVERIFY2(svg.texts.contains("result (A)") && svg.texts.contains("log_derivative"), qPrintable(svg.texts.join(" | ")));
    QCOMPARE(svg.texts.contains("command_status"), failedPoint >= 0);
}

// Readings the curve cannot use as it uses the others: each is marked and
// said in a note, the I-V view (the current's log axis over its real
// decades, the log-derivative, V_LD) is kept, and V_LD stays where the
// other readings put it.
void TestPlotProgram::readingsTheCurveCannotUse_data()
{
    QTest::addColumn<QByteArray>("reading"); // the current at 24.50 V, as the file holds it
    QTest::addColumn<QString>("note");
    QTest::newRow("a picoammeter's overflow code") << QByteArray("9.9e37") << "▲ 1 overflow reading (1e30 A or more)";
    QTest::newRow("beyond a float: infinite") << QByteArray("1e40") << "▲ 1 overflow reading (1e30 A or more)";
    QTest::newRow("no number") << QByteArray("") << "▽ 1 missing reading";
    QTest::newRow("negative: left out by the analysis") << QByteArray("-2e-10")
                                                         << "○ 1 reading left out by the analysis";
    // What the analysis leaves out is its word, as evalkit vbd says it: a
    // negative overflow code is a negative reading to it.
    QTest::newRow("-9.9e37: a negative reading to the analysis") << QByteArray("-9.9e37")
                                                                 << "○ 1 reading left out by the analysis";
}

void TestPlotProgram::readingsTheCurveCannotUse()
{
    QFETCH(QByteArray, reading);
    QFETCH(QString, note);
    QFile scan(SIM_SCAN_PATH);
    QVERIFY(scan.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = scan.readAll().split('\n');
    int at = 0;
    while (at < lines.size() && !lines[at].contains(",24.5,24.50,"))
        ++at;
    QVERIFY(at < lines.size());
    QList<QByteArray> fields = lines[at].split(',');
    fields[fields.size() - 2] = reading; // result, before the capture's note
    lines[at] = fields.join(',');
    const QString csv = m_dir.filePath("reading.csv"), svgPath = m_dir.filePath("reading.svg");
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(lines.join('\n'));
    f.close();
    const Run run = plot({csv, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    QVERIFY2(svg.texts.filter(note).size() == 1, qPrintable(note + " not in " + svg.texts.join(" | ")));
    for (const char *text : {"Current (A)", "d ln I/dV (1/V)", "Bias, measured (V)", "1 nA", "100 pA"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(text)), qPrintable(text + (" not in " + svg.texts.join(" | "))));
    // No axis of the overflow's decades ("1e20", "1e40"), as when it squashed the curve into a line.
    QVERIFY2(svg.texts.filter(QRegularExpression("^1e[1-9][0-9]")).isEmpty(), qPrintable(svg.texts.join(" | ")));
    // The mark is drawn: a triangle at the edge or a ring, in the marks' colour.
    QVERIFY2(svg.pathStrokes.contains("#c03000"), qPrintable(svg.pathStrokes.join(" ")));
    const QStringList marks = svg.texts.filter(QRegularExpression("^V_LD [0-9]"));
    QCOMPARE(marks.size(), 1);
    const double vld = marks.front().section(u' ', 1, 1).toDouble();
    QVERIFY2(std::abs(vld - 24.3411) < 0.005, qPrintable(marks.front()));
}

// Several I-V sweeps, one figure: every file's current and log-derivative
// coloured by its temperature, the legend naming each file's temperature,
// one V_LD mark per file at what the analysis finds in it.
void TestPlotProgram::severalScansInOneFigure()
{
    QStringList files;
    std::vector<double> found;
    const double temperatures[] = {10.0, 30.0, 20.0}; // not in order: the colours follow the temperature
    for (const double celsius : temperatures) {
        sipmmodel::Model model;
        model.amp = 1e-8;
        model.vp = 1.0;
        model.vbd = 24.5 + 0.05 * (celsius - 20.0);
        model.vcr = model.vbd + 8.0;
        const auto points = sipmmodel::scan(model, 23.5, 27.0, 0.02);
        const QString path = m_dir.filePath(QStringLiteral("iv%1.csv").arg(int(celsius)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ivSweepCsv(points, celsius));
        f.close();
        files << path;
        std::vector<iv::IvPoint> asRead;
        for (const auto &p : points)
            asRead.push_back({double(float(QString::number(p.bias, 'f', 3).toDouble())),
                              double(float(QString::number(p.current, 'g', 7).toDouble()))});
        found.push_back(iv::analyseIvCurve(asRead).vbd);
    }
    const QString svgPath = m_dir.filePath("scans.svg");
    const Run run = plot(files + QStringList{"--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    QVERIFY2(svg.title.startsWith(QString::fromUtf8("I-V sweeps: 3 files, 10.00 to 30.00 °C at their peaks")),
             qPrintable(svg.title));
    QCOMPARE(svg.texts.count("Current (A)"), 1); // one figure
    QCOMPARE(svg.texts.count("d ln I/dV (1/V)"), 1);
    for (const char *entry : {"10.00 °C (iv10.csv)", "20.00 °C (iv20.csv)", "30.00 °C (iv30.csv)"})
        QVERIFY2(svg.texts.contains(QString::fromUtf8(entry)), qPrintable(entry + (" not in " + svg.texts.join(" | "))));
    const QStringList marks = svg.texts.filter(QRegularExpression("^V_LD [0-9]"));
    QCOMPARE(marks.size(), 3);
    for (const double vbd : found)
        QVERIFY2(marks.contains(QStringLiteral("V_LD %1 V").arg(vbd, 0, 'f', 3)), qPrintable(marks.join(" | ")));
    // Three colours, the warmest red and the coldest blue.
    QSet<QString> colours;
    for (const QString &stroke : svg.pathStrokes)
        if (stroke != "#000000" && stroke != "#808080" && stroke != "#e4e4e4" && stroke != "#303030" && !stroke.isEmpty())
            colours << stroke;
    QVERIFY2(colours.size() >= 3, qPrintable(QStringList(colours.values()).join(" ")));
    const QString png = m_dir.filePath("scans.png");
    QCOMPARE(plot(files + QStringList{"--output", png, "--size", "900x600"}).code, 0);
    QCOMPARE(QImage(png).size(), QSize(900, 600));
}

void TestPlotProgram::severalFilesRefused_data()
{
    QTest::addColumn<QStringList>("extra"); // after two sweep files
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("a log among them") << QStringList{"LOG"} << 1 << "no I-V sweep to draw with the others";
    QTest::newRow("a file that is not there") << QStringList{"missing.csv"} << 1 << "cannot open";
    QTest::newRow("--traces") << QStringList{"--traces", "vbias"} << 2
                              << "--traces takes one file; several files are drawn as I-V sweeps in one figure";
    QTest::newRow("standard input") << QStringList{"-"} << 2 << "standard input (-) is drawn alone";
}

void TestPlotProgram::severalFilesRefused()
{
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, message);
    extra.replaceInStrings(QRegularExpression("^LOG$"), m_log);
    extra.replaceInStrings(QRegularExpression("^missing.csv$"), m_dir.filePath("missing.csv"));
    const QString svg = m_dir.filePath("refused.svg");
    QFile::remove(svg);
    const Run run = plot(QStringList{SIM_SCAN_PATH, SIM_SCAN_PATH} + extra + QStringList{"--output", svg});
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!QFile::exists(svg));
}

static SipmProfile calibrationProfile(bool quadratic)
{
    SipmProfile profile;
    profile.model = {24.5, 20, 0.0542, quadratic ? 0.0004 : 0.0};
    profile.sigma = {iv::NOT_KNOWN, 0.0003, quadratic ? 0.00005 : 0.0};
    const double residuals[] = {0.3, -1.2, -2.0, 2.1, 0.8};
    for (int i = 0; i < 5; ++i) {
        const double t = 10.0 + 5.0 * i, dt = t - 20.0;
        SipmProfilePoint point;
        point.temperature = t;
        point.temperatureSd = 0.02;
        point.vbd = 24.5 + (54.2 * dt + (quadratic ? 0.4 : 0.0) * dt * dt + residuals[i]) / 1000.0;
        point.vbdSpread = 0.004;
        point.file = QStringLiteral("iv%1.csv").arg(int(t));
        profile.points << point;
        profile.residualsV << residuals[i] / 1000.0;
    }
    profile.name = QStringLiteral("S13360 #7");
    profile.kitSerial = QStringLiteral("NI123456");
    profile.createdUtc = QStringLiteral("2026-03-04T12:00:00Z");
    return profile;
}

// A calibration file: Vbd against temperature with error bars, the model
// (a line, or a curve when k2 was kept) and the residuals in mV.
void TestPlotProgram::calibrationFile_data()
{
    QTest::addColumn<bool>("quadratic");
    QTest::addColumn<double>("sigma"); // each point's vbd_sigma_V; 0: none recorded (the spread, 4 mV, stands in)
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("chi2"); // Σ (residual/σ)² over points − parameters, residuals 0.3 −1.2 −2.0 2.1 0.8 mV
    QTest::newRow("linear") << false << 0.0 << "fitted line" << "χ²/dof = 0.22 over 3";
    QTest::newRow("k2 kept") << true << 0.0 << "fitted curve" << "χ²/dof = 0.33 over 2";
    QTest::newRow("σ recorded, 2 mV") << false << 0.002 << "fitted line" << "χ²/dof = 0.88 over 3";
    // Below the fit's least σ, 1 mV, a point weighs as 1 mV.
    QTest::newRow("σ recorded, below 1 mV") << false << 0.0004 << "fitted line" << "χ²/dof = 3.53 over 3";
}

void TestPlotProgram::calibrationFile()
{
    QFETCH(bool, quadratic);
    QFETCH(double, sigma);
    QFETCH(QString, model);
    QFETCH(QString, chi2);
    SipmProfile profile = calibrationProfile(quadratic);
    if (sigma > 0)
        for (SipmProfilePoint &point : profile.points)
            point.vbdSigma = sigma;
    const QString path = m_dir.filePath("cal.json");
    QFile::remove(path);
    QCOMPARE(writeSipmProfile(path, profile), QString());
    const QString svgPath = m_dir.filePath("cal.svg");
    const Run run = plot({path, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const Svg svg = readSvg(svgPath);
    for (const QString &text : {QStringLiteral("Breakdown voltage (V)"), QStringLiteral("Residual (mV)"),
                                QString::fromUtf8("Temperature (°C)"), QStringLiteral("0 mV"), model,
                                // (a text with σ is cut where the font changes)
                                QString::fromUtf8("the fit's weight (5 temperatures)"),
                                QString::fromUtf8("spread over windows (apart from")})
        QVERIFY2(svg.texts.contains(text), qPrintable(text + " not in " + svg.texts.join(" | ")));
    QVERIFY2(svg.texts.value(0).startsWith("Calibration S13360 #7 of kit NI123456"), qPrintable(svg.texts.value(0)));
    QVERIFY2(svg.texts.value(1).contains(QString::fromUtf8("k1 54.20 ± 0.30 mV/K")), qPrintable(svg.texts.value(1)));
    // The title's second line whole (its drawn text is cut where the font changes for χ).
    const QString modelLine = svg.title.section(QString::fromUtf8(" — "), 1, 1);
    QVERIFY2(modelLine.endsWith(chi2), qPrintable(chi2 + " not at the end of " + modelLine));
    static const QRegularExpression vbd0(QString::fromUtf8("^Vbd\\(T\\): Vbd0 24\\.5000 ± 0\\.00[0-9]{2} V at 20\\.00 °C"));
    QVERIFY2(vbd0.match(modelLine).hasMatch(), qPrintable(modelLine));
    QCOMPARE(svg.texts.value(1).contains("mV/K²"), quadratic);
    const QString png = m_dir.filePath("cal.png");
    QCOMPARE(plot({path, "--output", png, "--size", "800x500"}).code, 0);
    QCOMPARE(QImage(png).size(), QSize(800, 500));
}

// Residuals of a volt and more stay in mV on their axis (once "1.5 V" ticks
// stood beside a lane titled in mV).
void TestPlotProgram::calibrationResidualsInMillivolts()
{
    SipmProfile profile = calibrationProfile(false);
    for (int i = 0; i < profile.residualsV.size(); ++i) {
        profile.residualsV[i] *= 700; // up to 1.47 V
        profile.points[i].vbd += profile.residualsV[i];
        // Points that scatter by a volt only make sense with a σ to match:
        // the reader refuses a model that misses a point by more than 5 σ.
        profile.points[i].vbdSigma = 0.3;
    }
    const QString path = m_dir.filePath("wide.json");
    QCOMPARE(writeSipmProfile(path, profile), QString());
    const QString svgPath = m_dir.filePath("wide.svg");
    const Run run = plot({path, "--output", svgPath});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const QStringList texts = readSvg(svgPath).texts;
    QVERIFY2(texts.contains("1000 mV") && texts.contains("-1000 mV"), qPrintable(texts.join(" | ")));
    const QRegularExpression volts(QStringLiteral("^-?[0-9.]+ V$"));
    for (const QString &text : texts)
        QVERIFY2(!volts.match(text).hasMatch() || text.split(' ').value(0).toDouble() > 20, // the Vbd axis's
                 qPrintable(text + " on the residual axis"));
}

void TestPlotProgram::badCalibrationRefused_data()
{
    QTest::addColumn<QString>("drop");    // a key taken out
    QTest::addColumn<QString>("replace"); // or a key's value replaced: "key=value"
    QTest::addColumn<QString>("message");
    QTest::newRow("a model key missing") << "coefficient_mV_per_K" << "" << "has no coefficient_mV_per_K";
    QTest::newRow("a model key not a number") << "" << "vbd_V=\"24.5\"" << "its vbd_V is not a number";
    QTest::newRow("no model at all") << "" << "" << "is not a calibration";
}

void TestPlotProgram::badCalibrationRefused()
{
    QFETCH(QString, drop);
    QFETCH(QString, replace);
    QFETCH(QString, message);
    QJsonObject object = QJsonDocument::fromJson(sipmProfileJson(calibrationProfile(false))).object();
    if (!drop.isEmpty())
        object.remove(drop);
    if (!replace.isEmpty())
        object.insert(replace.section('=', 0, 0), QJsonDocument::fromJson("[" + replace.section('=', 1).toUtf8() + "]").array().at(0));
    if (drop.isEmpty() && replace.isEmpty())
        object = QJsonObject{{"name", "a note"}, {"points", QJsonArray()}};
    const QString path = m_dir.filePath("badcal.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(object).toJson());
    f.close();
    const QString svg = m_dir.filePath("badcal.svg");
    QFile::remove(svg);
    const Run run = plot({path, "--output", svg});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("evalkit-plot: " + path + " " + message), qPrintable(run.err));
    QVERIFY(!QFile::exists(svg));
}

// The readers' table of bad files, opened as a calibration: each refused
// with the profile reader's words (exit 1, no picture; a FIFO or /dev/zero
// never read), the k1 outside the usual range drawn.
void TestPlotProgram::badProfilesRefused_data()
{
    QTest::addColumn<int>("index");
    const auto cases = badprofiles::cases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(qPrintable(cases[i].name)) << i;
}

void TestPlotProgram::badProfilesRefused()
{
    QFETCH(int, index);
    const badprofiles::Case bad = badprofiles::cases()[index];
    QTemporaryDir dir;
    const QString path = bad.make(QDir(dir.path()));
    QVERIFY(!path.isEmpty());
    const QString svg = dir.filePath("cal.svg");
    const Run run = plot({path, "--output", svg});
    if (!bad.refused) {
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(QFile::exists(svg));
        return;
    }
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("evalkit-plot: " + path) && run.err.contains(bad.words), qPrintable(run.err));
    QVERIFY(!QFile::exists(svg));
}

QTEST_GUILESS_MAIN(TestPlotProgram)
#include "tst_plotprogram.moc"
