// evalkit calibrate: its pure pieces by tables, then the program as a user
// runs it against the simulated kit on its pty (--port), with a measurement
// command that reads a dark current off a SiPM model at the kit's measured
// temperature and the point's bias.
#include "biassetpoints.h"
#include "commands/calibrate/calibrateplan.h"
#include "breakdown/calibrationreport.h"
#include "evalkitrun.h"
#include "sim/simkit.h"
#include "link/sipmprofile.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <unistd.h>

namespace {

QString portOf(const sim::SimKit &kit) { return QString::fromStdString(kit.slavePath()); }

// The SiPM the tests calibrate: Vbd(T) = 24.5 V + K1·(T − 25 °C), a leakage
// rising slowly below breakdown, and above it the avalanche current growing
// with gain, trigger probability and correlated noise. The measured
// temperature (EVALKIT_TEMP) and the point's bias (EVALKIT_VBIAS) are what
// the kit reports and sends; the current is printed as one number in A.
constexpr double K1 = 0.054; // V/K
QStringList ammeter(double offsetAmperes = 0.0)
{
    const QString program = QStringLiteral(
        "BEGIN { v = ENVIRON[\"EVALKIT_VBIAS\"] + 0; t = ENVIRON[\"EVALKIT_TEMP\"] + 0;"
        " vbd = 24.5 + %1 * (t - 25); x = v - vbd;"
        " i = 1e-9 * exp(0.8 * x);"
        " if (x > 0) i += 2e-7 * x * (1 - exp(-x / 0.6)) * 6 / (6 - x);"
        " printf \"%.6e\\n\", i + %2 }").arg(K1).arg(offsetAmperes);
    return {"awk", program};
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

int csvRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int rows = -1; // the header
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            ++rows;
    return rows;
}

// A script that counts its calls in the folder's "calls" file, does what
// `fault` says (shell lines, with $n the call), then reads the current as
// ammeter() does.
QString faultyAmmeter(const QTemporaryDir &dir, const QString &fault)
{
    const QString path = dir.filePath("ammeter.sh");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const QString calls = dir.filePath("calls");
    file.write(QStringLiteral("#!/bin/sh\nn=$(cat '%1' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '%1'\n%2\n"
                              "exec awk '%3'\n")
                   .arg(calls, fault, ammeter().at(1))
                   .toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
}

// A coarse calibration of the tests' SiPM, quick on the simulated kit: 25,
// 20 and 15 °C, each scan in 0.05 V steps, ended by compliance 1.2 V above
// breakdown. The analysis flags such a step (coarse-step: too few points
// for its narrowest window), so the scans are fitted with --accept-flagged;
// what these tests look at is the run's loop, retries and resume.
QStringList coarseCalibration(const sim::SimKit &kit, const QTemporaryDir &dir)
{
    return {"--port", portOf(kit), "calibrate", "--temperatures", "25,20,15", "--from", "23.7", "--to", "27",
            "--step", "0.05", "--hold", "0", "--settle-tol", "0.05", "--max-rate", "10", "--soak", "0.2",
            "--max-current", "2.6e-7", "--bias", "set", "--accept-flagged", "--output", dir.filePath("cal.json")};
}

// The profile's k1 within three of its σ of the SiPM's.
bool recoversK1(const QString &profile, QString &said)
{
    const QJsonObject cal = readJson(profile);
    const double k1 = cal["coefficient_mV_per_K"].toDouble();
    const double sigma = cal["coefficient_sigma_mV_per_K"].toDouble();
    said = QString("k1 %1 ± %2 mV/K").arg(k1).arg(sigma);
    return cal.contains("coefficient_mV_per_K") && sigma > 0.0 && std::abs(k1 - K1 * 1000) <= 3 * sigma;
}

QStringList profileFiles(const QString &profile)
{
    QStringList files;
    for (const auto point : readJson(profile)["points"].toArray())
        files << point.toObject()["file"].toString();
    return files;
}

// The row of point `point` (its point column) in a sweep CSV: its cells.
QStringList csvRow(const QString &path, int point)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList header;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList cells = QString::fromUtf8(line).split(',');
        if (header.isEmpty())
            header = cells;
        else if (cells.value(header.indexOf("point")) == QString::number(point))
            return cells;
    }
    return {};
}

} // namespace

class TestCalibrate : public QObject {
    Q_OBJECT

private slots:
    void temperatureLists_data();
    void temperatureLists();
    void scanFileNames();
    void meanAndSd();
    void refusedWithNothingSent_data();
    void refusedWithNothingSent();
    void biasSupplyOffRefused();
    void dryRunPrintsThePlan();
    void dryRunCountsTheWaits_data();
    void dryRunCountsTheWaits();
    void calibrationRecoversK1();
    void signalBringsTheKitBack();
    void everyEndingNamesBothSetPoints_data();
    void everyEndingNamesBothSetPoints();
    void failedReadingIsTriedAgain_data();
    void failedReadingIsTriedAgain();
    void measuredZeroIsSubtracted();
    void movingTemperatureIsScannedAgain();
    void temperatureMovingAgainIsLeftOut();
    void resumeAfterSigtermFinishesTheRun();
    void resumeLeavesOutAnotherPlansScans();
};

void TestCalibrate::temperatureLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<double>>("temperatures"); // empty: refused
    QTest::addColumn<QString>("message");
    QTest::newRow("five") << "10,15,20,25,30" << QList<double>{10, 15, 20, 25, 30} << "";
    QTest::newRow("negative and fractions") << "-5,0.5,4.75" << QList<double>{-5, 0.5, 4.75} << "";
    QTest::newRow("any order") << "30,10,20" << QList<double>{30, 10, 20} << "";
    QTest::newRow("two") << "10,20" << QList<double>{} << "lists 2 temperatures; the temperature coefficient with "
                                                         "its uncertainty needs at least 3";
    QTest::newRow("repeated") << "10,20,10.05" << QList<double>{} << "lists 10.05 °C twice";
    QTest::newRow("empty item") << "10,,20" << QList<double>{} << "has an empty item";
    QTest::newRow("trailing comma") << "10,20,30," << QList<double>{} << "has an empty item";
    QTest::newRow("above the TEC") << "10,20,31" << QList<double>{} << "outside the range -273.15 to 30.0 °C";
    QTest::newRow("no number") << "10,20,warm" << QList<double>{} << "is not a number";
}

void TestCalibrate::temperatureLists()
{
    QFETCH(QString, text);
    QFETCH(QList<double>, temperatures);
    QFETCH(QString, message);
    const auto list = calibrate::temperatureList(text.toStdString());
    if (temperatures.isEmpty()) {
        QVERIFY(std::holds_alternative<std::string>(list));
        QVERIFY2(QString::fromStdString(std::get<std::string>(list)).contains(message),
                 std::get<std::string>(list).c_str());
    } else {
        QVERIFY(std::holds_alternative<std::vector<double>>(list));
        const auto &got = std::get<std::vector<double>>(list);
        QCOMPARE(QList<double>(got.begin(), got.end()), temperatures);
    }
}

void TestCalibrate::scanFileNames()
{
    QCOMPARE(calibrate::scanFileName("runs/cal.json", 2, 15), std::string("cal_2_15.0C.csv"));
    QCOMPARE(calibrate::scanFileName("sipm.a.json", 1, -5.5), std::string("sipm.a_1_-5.5C.csv"));
    QCOMPARE(calibrate::scanFileName("/", 3, 30), std::string("calibration_3_30.0C.csv"));
}

void TestCalibrate::meanAndSd()
{
    QVERIFY(!iv::meanAndSd({}));
    QCOMPARE(iv::meanAndSd({20.0})->sd, 0.0);
    const auto two = iv::meanAndSd({19.0, 21.0});
    QCOMPARE(two->mean, 20.0);
    QCOMPARE(two->sd, std::sqrt(2.0));
}

void TestCalibrate::refusedWithNothingSent_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList scan{"--from", "24", "--to", "26", "--step", "0.02"};
    const QStringList cmd{"--", "true"};
    QTest::newRow("two temperatures") << QStringList{"--temperatures", "10,20"} + scan + QStringList{"--output", "c.json"} + cmd
                                      << "needs at least 3";
    QTest::newRow("no command") << QStringList{"--temperatures", "10,15,20"} + scan + QStringList{"--output", "c.json"}
                                << "give the command that reads the current after --";
    QTest::newRow("no output") << QStringList{"--temperatures", "10,15,20"} + scan + cmd << "--output is required";
    QTest::newRow("above --max-bias") << QStringList{"--temperatures", "10,15,20", "--max-bias", "25"} + scan
                                             + QStringList{"--output", "c.json"} + cmd
                                      << "the scan reaches 26.0 V, above --max-bias 25.0 V";
    QTest::newRow("beyond the kit's bias") << QStringList{"--temperatures", "10,15,20", "--from", "50.5", "--to",
                                                          "54.5", "--step", "0.02", "--output", "c.json"} + cmd
                                           << "the range 0.0 to 50.0 V";
    QTest::newRow("step 0") << QStringList{"--temperatures", "10,15,20", "--from", "24", "--to", "26", "--step", "0",
                                           "--output", "c.json"} + cmd
                            << "STEP";
    QTest::newRow("max-current 0") << QStringList{"--temperatures", "10,15,20", "--max-current", "0"} + scan
                                          + QStringList{"--output", "c.json"} + cmd
                                   << "--max-current";
    QTest::newRow("program not found") << QStringList{"--temperatures", "10,15,20"} + scan
                                              + QStringList{"--output", "c.json", "--", "evalkit-no-such-program"}
                                       << "cannot run the command \"evalkit-no-such-program\"";
    QTest::newRow("output exists") << QStringList{"--temperatures", "10,15,20"} + scan
                                          + QStringList{"--output", "EXISTING"} + cmd
                                   << "exists; a calibration is never overwritten";
    QTest::newRow("scan file exists, no --resume")
        << QStringList{"--temperatures", "10,15,20"} + scan + QStringList{"--output", "c.json"} + cmd
        << "c_1_10.0C.csv exists; a scan never overwrites a file: give another --output or --csv-dir, or --resume";
    QTest::newRow("retries below 0") << QStringList{"--temperatures", "10,15,20", "--retries", "-1"} + scan
                                            + QStringList{"--output", "c.json"} + cmd
                                     << "--retries -1 is outside 0 to 100";
}

void TestCalibrate::refusedWithNothingSent()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString existing = dir.filePath("old.json");
    QFile(existing).open(QIODevice::WriteOnly);
    args.replaceInStrings("c.json", dir.filePath("c.json"));
    args.replaceInStrings("EXISTING", existing);
    if (message.contains("a scan never overwrites"))
        QFile(dir.filePath("c_1_10.0C.csv")).open(QIODevice::WriteOnly);
    sim::SimKit kit;
    const Run run = evalkit(QStringList{"--port", portOf(kit), "calibrate"} + args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(kit.received().empty());
    QVERIFY(!QFile::exists(dir.filePath("c.json")));
}

void TestCalibrate::biasSupplyOffRefused()
{
    sim::SimKit kit;
    QVERIFY(evalkit({"--port", portOf(kit), "bias", "off"}).code == 0);
    kit.clearRecord();
    QTemporaryDir dir;
    const Run run = evalkit(QStringList{"--port", portOf(kit), "calibrate", "--temperatures", "10,15,20", "--from",
                                        "24", "--to", "26", "--step", "0.02", "--output", dir.filePath("c.json"), "--"}
                            + ammeter());
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("the bias supply is off, and calibrate never switches it on"), qPrintable(run.err));
    // Queries only: the identification and the status, no set point or switch.
    for (const auto &line : kit.receivedTexts())
        QVERIFY2(!line.empty() && line.back() == '?', line.c_str());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestCalibrate::dryRunPrintsThePlan()
{
    sim::SimKit kit;
    const Run run = evalkit({"--port", portOf(kit), "calibrate", "--temperatures", "10,15,20,25,30", "--from", "24",
                             "--to", "26", "--step", "0.02", "--soak", "120", "--output", "never.json", "--dry-run",
                             "--", "true"});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("5 temperatures, in this order: 10.0 °C 15.0 °C 20.0 °C 25.0 °C 30.0 °C"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("a soak of 2 min 0 s") && run.out.contains("a scan of 101 points from 24.0 V to 26.0 V"),
             qPrintable(run.out));
    // Five soaks of two minutes, and five scans: 100 ramp steps, one a
    // quarter second at most, 101 holds of 1 s, and 2 s back to the start.
    QVERIFY2(run.out.contains("each scan: at least 2 min 6 s (ramps 25.0 s"), qPrintable(run.out));
    // On top: the TEC from each temperature into the next one's ±0.5 °C at
    // its fastest, 4 K at 3 K/s, and TempOK's 5 s there, four times; what the
    // bound leaves out is said.
    QVERIFY2(run.out.contains("at least 21 min 5 s in all: the soaks (10 min 0 s), the TEC moving from each "
                              "temperature to the next at its fastest, 3 K/s, and TempOK's 5.0 s within ±0.5 °C "
                              "there (25.3 s)"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("not counted: the TEC reaching the first temperature and going back at the end, TempOK "
                              "coming later than the TEC's fastest move"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("a failing reading is tried again up to 2 times"), qPrintable(run.out));
    QVERIFY(run.err.contains("dry run: no port was opened and nothing was sent"));
    QVERIFY(kit.received().empty());
    QVERIFY(!QFile::exists("never.json"));
}

// Seconds in a duration as the plan writes it: "42.0 s", "12 min 5 s", "3 h 2 min".
double planSeconds(const QString &text)
{
    const QStringList words = text.split(' ');
    double seconds = 0;
    for (int i = 0; i + 1 < words.size(); i += 2) {
        const double scale = words[i + 1] == "h" ? 3600 : words[i + 1] == "min" ? 60 : 1;
        seconds += words[i].toDouble() * scale;
    }
    return seconds;
}

// A small plan's lower bound holds at least the waits it asks for: each
// soak, the hold at every point, and the kit's 5 s before TempOK at each
// temperature the TEC moves to (10 K apart: out of the band of the one
// before).
void TestCalibrate::dryRunCountsTheWaits_data()
{
    QTest::addColumn<double>("soak"); // s
    QTest::addColumn<double>("hold"); // s at each point
    QTest::newRow("soaks and holds") << 60.0 << 2.0;
    QTest::newRow("holds only") << 0.0 << 3.0;
    QTest::newRow("soaks only") << 30.0 << 0.0;
}

void TestCalibrate::dryRunCountsTheWaits()
{
    QFETCH(double, soak);
    QFETCH(double, hold);
    calibrate::CalibratePlan plan;
    plan.temperatures = {10, 20, 30};
    plan.soak = soak;
    plan.scan.from = 24.0;
    plan.scan.to = 24.04;
    plan.scan.step = 0.02;
    plan.scan.hold = hold;
    const QString text = calibrate::planText(plan);
    const QRegularExpression inAll(QStringLiteral("at least (.*) in all:"));
    const QRegularExpressionMatch match = inAll.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const double asked = 3 * soak + 3 * 3 * hold + 2 * 5.0;
    QVERIFY2(planSeconds(match.captured(1)) >= asked,
             qPrintable(QStringLiteral("%1 s asked: %2").arg(asked).arg(text)));
}

void TestCalibrate::calibrationRecoversK1()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    kit.setSetpoints(5.0, 22.0);
    QTemporaryDir dir;
    QString output = dir.filePath("cal.json");
    // Each scan ends by compliance about 1.2 V above its breakdown voltage,
    // well before --to: the run goes on, and the curves still hold V_LD and
    // the inverse log-derivative's range. The model reads the point's set
    // bias, which the kit's measured bias trails here (no hold), so the scans
    // are analysed over their set points.
    const QStringList args = QStringList{"--port", portOf(kit), "calibrate", "--temperatures", "25,15,20", "--from",
                                         "23.7", "--to", "27", "--step", "0.02", "--hold", "0", "--settle-tol", "0.05",
                                         "--max-rate", "10", "--soak", "0.5", "--max-current", "2.6e-7", "--bias",
                                         "set", "--window", "0.06", "--output", output, "--csv-dir", dir.filePath("scans"), "--"}
                             + ammeter();
    QProcess process;
    startEvalkit(process, args);
    // A file that takes the output's name during the run is kept: the
    // profile goes beside it, and the run says where.
    QVERIFY(kit.waitUntil([](const auto &lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto &l) { return l.text.rfind("PVB ", 0) == 0; });
    }, std::chrono::seconds(120)));
    QFile mine(output);
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine\n") == 5);
    mine.close();
    const Run run = finish(process, 600000);
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("mine\n"));
    const QString taken = output;
    output = dir.filePath("cal-1.json");
    QVERIFY2(run.err.contains(taken + " appeared during the run and is kept; the calibration went beside it, to "
                              + output),
             qPrintable(run.err));

    // The file is a profile as track and the device read it.
    const auto profile = readSipmProfile(output);
    QVERIFY2(std::holds_alternative<SipmProfile>(profile),
             qPrintable(std::holds_alternative<QString>(profile) ? std::get<QString>(profile) : QString()));
    QCOMPARE(std::get<SipmProfile>(profile).points.size(), 3);
    const QJsonObject cal = readJson(output);
    const double k1 = cal["coefficient_mV_per_K"].toDouble();
    const double sigma = cal["coefficient_sigma_mV_per_K"].toDouble();
    QVERIFY2(sigma > 0.0 && std::abs(k1 - K1 * 1000) <= 3 * sigma, qPrintable(QString("k1 %1 ± %2").arg(k1).arg(sigma)));
    QCOMPARE(cal["quadratic_mV_per_K2"].toDouble(), 0.0);
    for (const char *key : {"vbd_V", "reference_temperature_C", "coefficient_sigma_mV_per_K",
                            "quadratic_sigma_mV_per_K2", "residuals_mV", "method", "name", "kit_serial",
                            "power_firmware", "tec_firmware", "created_utc", "evalkit_version", "command"})
        QVERIFY2(cal.contains(key), key);
    QCOMPARE(cal["name"].toString(), QString("cal"));
    QCOMPARE(cal["reference_temperature_C"].toDouble(), 20.0);
    QCOMPARE(cal["points"].toArray().size(), 3);
    QCOMPARE(cal["method"].toObject()["bias_column"].toString(), QString("vbias_point_V"));
    QCOMPARE(cal["method"].toObject()["window_V"].toDouble(), 0.06); // the analysis's options reach the scans' analysis
    QCOMPARE(cal["method"].toObject()["accept_flagged"].toBool(), false);

    // Each point's file leads from the profile's folder to its scan, which
    // --csv-dir put in a folder of its own.
    const QStringList scanNames{"cal_1_25.0C.csv", "cal_2_15.0C.csv", "cal_3_20.0C.csv"};
    const SipmProfile &read = std::get<SipmProfile>(profile);
    for (int i = 0; i < read.points.size(); ++i) {
        QCOMPARE(read.points[i].file, "scans/" + scanNames[i]);
        QCOMPARE(QFileInfo(sipmProfileScanPath(output, read.points[i])).canonicalFilePath(),
                 QFileInfo(dir.filePath("scans/" + scanNames[i])).canonicalFilePath());
    }

    // The profile agreement: evalkit vbd on the same scans writes the same
    // file, every key alike but when and by which command line it was made.
    const QString again = dir.filePath("again.json");
    QStringList scans;
    for (const QString &name : scanNames)
        scans << dir.filePath("scans/" + name);
    const Run vbd = evalkit(QStringList{"vbd", "--bias", "set", "--window", "0.06", "--name", "cal", "--output", again} + scans);
    QVERIFY2(vbd.code == 0, qPrintable(vbd.err + vbd.out));
    QJsonObject fromVbd = readJson(again), fromCalibrate = cal;
    QVERIFY(fromVbd["command"].toString().contains("vbd --bias set"));
    for (const char *key : {"created_utc", "command"}) {
        QVERIFY2(fromVbd.contains(key) && fromCalibrate.contains(key), key);
        fromVbd.remove(key);
        fromCalibrate.remove(key);
    }
    QVERIFY2(fromVbd == fromCalibrate, qPrintable(QString::fromUtf8(QJsonDocument(fromVbd).toJson()) + "\nfrom calibrate:\n"
                                                  + QString::fromUtf8(QJsonDocument(fromCalibrate).toJson())));

    // Each scan is a sweep CSV, ended by the compliance limit short of --to.
    for (const QString &name : scanNames) {
        const int rows = csvRows(dir.filePath("scans/" + name));
        QVERIFY2(rows > 40 && rows < 166, qPrintable(name + ": " + QString::number(rows)));
    }
    QVERIFY2(run.out.contains("25.0 °C: measured 25.00") && run.out.contains("scan ended by --max-current"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("evalkit track --calibration " + output + " --overvoltage 3"), qPrintable(run.out));
    QVERIFY2(run.out.contains("Vbd(T) = ") && run.out.contains("residuals: "), qPrintable(run.out));
    // The command's readings are in the files, not among the results.
    const QRegularExpression reading(QStringLiteral("^[0-9.]+e[-+][0-9]+$"), QRegularExpression::MultilineOption);
    QVERIFY2(!run.out.contains(reading) && !run.err.contains(reading), qPrintable(run.out));

    // The kit is back where it was.
    const sim::KitState state = kit.state();
    QCOMPARE(state.vbiasSet, 5.0);
    QCOMPARE(state.setTemperature, 22.0);
    QVERIFY(state.biasOn);
}

void TestCalibrate::signalBringsTheKitBack()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    kit.setSetpoints(5.0, 22.0);
    QTemporaryDir dir;
    const QString output = dir.filePath("cal.json");
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    startEvalkit(process, QStringList{"--port", portOf(kit), "calibrate", "--temperatures", "25,20,15", "--from",
                                      "24", "--to", "25.5", "--step", "0.02", "--hold", "0", "--settle-tol",
                                      "0.05", "--max-rate", "10", "--soak", "0", "--show-output", "--output",
                                      output, "--"}
                              + ammeter());
    // Mid-way through the second scan: its TEC set point went out and the
    // bias has climbed ten steps since.
    const bool midSecond = kit.waitUntil(
        [](const std::vector<sim::ReceivedLine> &lines) {
            int afterSecond = -1;
            for (const auto &line : lines) {
                if (line.text.rfind("1:ST 20", 0) == 0)
                    afterSecond = 0;
                else if (afterSecond >= 0 && isBiasSetPoint(line.text))
                    ++afterSecond;
            }
            return afterSecond >= 10;
        },
        std::chrono::seconds(300));
    QVERIFY(midSecond);
    ::kill(-process.processId(), SIGINT);
    const Run run = finish(process, 120000);
    QCOMPARE(run.code, 130);
    QVERIFY2(run.err.contains("bias set point restored to 5.0 V") && run.err.contains("TEC set point restored to 22.0"),
             qPrintable(run.err));
    const sim::KitState state = kit.state();
    QCOMPARE(state.vbiasSet, 5.0);
    QCOMPARE(state.setTemperature, 22.0);
    // The finished scan is kept, and so is the one cut short; no calibration
    // from one temperature.
    QCOMPARE(csvRows(dir.filePath("cal_1_25.0C.csv")), 76);
    QVERIFY(csvRows(dir.filePath("cal_2_20.0C.csv")) >= 1);
    QVERIFY(!QFile::exists(output));
    QVERIFY2(run.out.contains("25.0 °C: measured"), qPrintable(run.out));
    // --show-output: the command's readings on stderr, standard output the results'.
    const QRegularExpression reading(QStringLiteral("^[0-9.]+e[-+][0-9]+$"), QRegularExpression::MultilineOption);
    QVERIFY(run.err.count(reading) >= 76);
    QVERIFY(!run.out.contains(reading));
}

// The way back on every ending, from a kit found at 28 V and 22 °C: the
// bias set point never rises above --max-bias on its way back (it stops
// there and says so), and the last line names both set points left behind
// and what they were before the run.
void TestCalibrate::everyEndingNamesBothSetPoints_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("maxBias");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("fragments");
    QTest::addColumn<double>("biasAfter"); // V; 0: not checked (the link is gone)
    const QString tecLeft = "the TEC set point was left where it was last sent, 25.0 °C (22.0 °C before the calibration)";
    QTest::newRow("Ctrl-C under --max-bias")
        << "SIGINT mid-scan" << "26" << 130
        << QStringList{"--max-bias 26.0 V is the ceiling, so the bias set point goes back to 26.0 V, not to 28.0 V as "
                       "before the calibration; the kit reports 26.0 V; TEC set point restored to 22.0 °C"}
        << 26.0;
    QTest::newRow("TempOK never comes")
        << "no TempOK" << "50" << 3
        << QStringList{"bias set point restored to 28.0 V; TEC set point restored to 22.0 °C"}
        << 28.0;
    QTest::newRow("link lost mid-scan")
        << "hang-up mid-scan" << "26" << 4
        << QStringList{"the bias set point could not be restored: the last one sent was", "(28.0 V before the calibration); " + tecLeft}
        << 0.0;
    QTest::newRow("Ctrl-C twice")
        << "SIGINT twice, waiting for TempOK" << "26" << 130
        << QStringList{"interrupted twice, so the bias set point was not restored: the last one sent was 24.",
                       "(28.0 V before the calibration); " + tecLeft}
        << 0.0;
}

void TestCalibrate::everyEndingNamesBothSetPoints()
{
    QFETCH(QString, fault);
    QFETCH(QString, maxBias);
    QFETCH(int, code);
    QFETCH(QStringList, fragments);
    QFETCH(double, biasAfter);
    sim::SimKit kit;
    const bool tempOk = fault.contains("mid-scan");
    kit.setThermalTimeConstant(tempOk ? 0.3 : 1e6);
    // Slow enough for a second signal to find the way back under way.
    const bool twice = fault.contains("twice");
    kit.setSetpoints(28.0, 22.0);
    QTemporaryDir dir;
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    startEvalkit(process, QStringList{"--port", portOf(kit), "calibrate", "--temperatures", "25,20,15", "--from",
                                      "24", "--to", "25.5", "--step", "0.02", "--hold", "0", "--settle-tol",
                                      "0.05", "--max-rate", twice ? "0.5" : "10", "--soak", "0", "--tempok-timeout",
                                      tempOk || twice ? "60" : "1",
                                      "--max-bias", maxBias, "--output", dir.filePath("cal.json"), "--"}
                              + ammeter());
    // Ten bias set points into the first scan, or the TEC's first set point
    // out and a few status reads after it.
    const auto linesAfterFirstTec = [](const std::vector<sim::ReceivedLine> &lines, bool setPoints) {
        int after = -1;
        for (const auto &line : lines) {
            if (line.text.rfind("1:ST 25", 0) == 0)
                after = 0;
            else if (after >= 0 && (setPoints ? isBiasSetPoint(line.text) : line.text.rfind("PSQ?", 0) == 0))
                ++after;
        }
        return after;
    };
    if (fault != "no TempOK") {
        const bool midScan = fault.contains("mid-scan");
        QVERIFY(kit.waitUntil([&](const auto &lines) { return linesAfterFirstTec(lines, midScan) >= (midScan ? 10 : 2); },
                              std::chrono::seconds(120)));
        if (fault.startsWith("hang-up")) {
            kit.hangUp();
        } else {
            const std::size_t sent = biasSetPointVoltsIn(kit.receivedTexts()).size();
            ::kill(-process.processId(), SIGINT);
            // The second once the way back has taken its first step.
            if (twice) {
                QVERIFY(kit.waitUntil([&](const auto &lines) { return biasSetPointsIn(lines).size() > sent; },
                                      std::chrono::seconds(60)));
                ::kill(-process.processId(), SIGINT);
            }
        }
    }
    const Run run = finish(process, 120000);
    QCOMPARE(run.code, code);
    for (const QString &fragment : fragments)
        QVERIFY2(run.err.contains(fragment), qPrintable(run.err));
    if (biasAfter > 0)
        QCOMPARE(kit.state().vbiasSet, biasAfter);
    // Once under the ceiling, the bias set point never rises above it.
    const double ceiling = maxBias.toDouble();
    bool under = false;
    for (const double volts : biasSetPointVoltsIn(kit.receivedTexts())) {
        under = under || volts <= ceiling;
        QVERIFY2(!under || volts <= ceiling, qPrintable(QString::number(volts)));
    }
}

// A reading that fails is tried again at its point, each try said; one
// that keeps failing leaves its point out (no current in its row) and the
// scan goes on. The calibration comes out as an unbroken one would.
void TestCalibrate::failedReadingIsTriedAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<int>("emptyPoint"); // the first scan's point whose row has no current; -1: none
    QTest::newRow("exits 1 once") << "if [ $n -eq 5 ]; then echo overload; exit 1; fi"
                                  << QStringList{"the command failed with exit status 1 at point 4 (23.9 V); trying "
                                                 "again (try 2 of 3)"}
                                  << -1;
    QTest::newRow("no number at one point, every try")
        << "if [ \"$EVALKIT_POINT\" = 6 ] && [ $n -lt 20 ]; then echo overload; exit 0; fi"
        << QStringList{"the command's last line \"overload\" is no single number at point 6 (24.0 V); trying again "
                       "(try 3 of 3)",
                       "point 6 (24.0 V) left out after 3 tries, and the scan goes on",
                       "1 point left out without a reading after 3 tries"}
        << 6;
}

void TestCalibrate::failedReadingIsTriedAgain()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, said);
    QFETCH(int, emptyPoint);
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    QTemporaryDir dir;
    const Run run = evalkit(coarseCalibration(kit, dir) + QStringList{"--", faultyAmmeter(dir, fault)}, 300000);
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    for (const QString &sentence : said)
        QVERIFY2(run.err.contains(sentence), qPrintable(run.err));
    QString k1;
    QVERIFY2(recoversK1(dir.filePath("cal.json"), k1), qPrintable(k1));
    QCOMPARE(profileFiles(dir.filePath("cal.json")),
             (QStringList{"cal_1_25.0C.csv", "cal_2_20.0C.csv", "cal_3_15.0C.csv"}));
    // Every point has its row; the one left out carries no current.
    const QStringList row = csvRow(dir.filePath("cal_1_25.0C.csv"), emptyPoint < 0 ? 4 : emptyPoint);
    QVERIFY(!row.isEmpty());
    QCOMPARE(row.at(row.size() - 2).isEmpty(), emptyPoint >= 0); // the result, before capture_note
}

// An ammeter that reads 300 pA low, the bias off too. --measure-zero reads
// that with the bias set point ramped to 0 V, each scan's file records it,
// and every reading is corrected by it: evalkit vbd on a scan finds the
// profile's V_LD through the file's zero, and a V_LD 0.1 V lower without it.
void TestCalibrate::measuredZeroIsSubtracted()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    kit.setSetpoints(24.0, 22.0);
    QTemporaryDir dir;
    const Run run = evalkit(coarseCalibration(kit, dir) + QStringList{"--measure-zero", "--"} + ammeter(-3e-10), 300000);
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    QVERIFY2(run.err.contains("the ammeter's zero is -3e-10 A (the median of 5 readings with the bias set point at 0 V), "
                              "subtracted from every reading"),
             qPrintable(run.err));
    // Down to 0 V and up again through the one ramp: no step above
    // --max-rate's 10 V/s at the kit's pace.
    QVERIFY(kit.waitUntil([](const auto &lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto &l) { return isBiasSetPoint(l.text) && biasSetPointVolts(l.text) == 0.0; });
    }, std::chrono::seconds(5)));
    QString k1;
    QVERIFY2(recoversK1(dir.filePath("cal.json"), k1), qPrintable(k1));
    const QJsonObject cal = readJson(dir.filePath("cal.json"));
    QCOMPARE(cal["method"].toObject()["ammeter_zero_A"].toDouble(), -3e-10);

    const QString scan = dir.filePath("cal_1_25.0C.csv");
    QFile file(scan);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\n# ammeter_zero_A: -3e-10\n"));
    const QStringList vbd{"vbd", "--json", "--bias", "set", "--accept-flagged", scan};
    const Run withZero = evalkit(vbd), without = evalkit(vbd + QStringList{"--zero", "0"});
    const double profiled = cal["points"].toArray().at(0).toObject()["vbd_V"].toDouble();
    const double zeroed = QJsonDocument::fromJson(withZero.out.toUtf8()).object()["vbd_V"].toDouble();
    QVERIFY2(std::abs(zeroed - profiled) < 1e-4, qPrintable(withZero.out + withZero.err));
    const QJsonObject raw = QJsonDocument::fromJson(without.out.toUtf8()).object();
    QVERIFY2(!raw.contains("vbd_V") || raw["vbd_V"].isNull() || raw["vbd_V"].toDouble() < zeroed - 0.02,
             qPrintable(without.out + without.err));
}

// A sensor reading 4 K high for a few seconds in the first scan: the scan is
// kept aside and made once more after TempOK; the fit uses the second.
void TestCalibrate::movingTemperatureIsScannedAgain()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    QTemporaryDir dir;
    QProcess process;
    startEvalkit(process, coarseCalibration(kit, dir) + QStringList{"--"} + ammeter());
    QVERIFY(kit.waitUntil(
        [](const std::vector<sim::ReceivedLine> &lines) {
            int after = -1;
            for (const auto &line : lines) {
                if (line.text.rfind("1:ST 25", 0) == 0)
                    after = 0;
                else if (after >= 0 && isBiasSetPoint(line.text))
                    ++after;
            }
            return after >= 5;
        },
        std::chrono::seconds(120)));
    kit.jumpTemperatureReading(4.0, {}, std::chrono::milliseconds(3000));
    const Run run = finish(process, 300000);
    QVERIFY2(run.code == 0, qPrintable(run.err + run.out));
    QVERIFY2(run.err.contains("the temperature moved during the scan at 25.0 °C (a reading jumped from 25.00 °C to "
                              "29.00 °C, faster than a TEC moves); it is kept as " + dir.filePath("cal_1_25.0C_moved.csv")
                              + " and scanned once more after TempOK"),
             qPrintable(run.err));
    QVERIFY(QFile::exists(dir.filePath("cal_1_25.0C_moved.csv")));
    QString k1;
    QVERIFY2(recoversK1(dir.filePath("cal.json"), k1), qPrintable(k1));
    QCOMPARE(profileFiles(dir.filePath("cal.json")).first(), QString("cal_1_25.0C.csv"));
}

// A sensor reading 4 K high for a few seconds in both scans at 25 °C: the
// temperature is left out, both scans are kept aside, and the fit goes on
// over the other three (exit 1: not every temperature was fitted).
void TestCalibrate::temperatureMovingAgainIsLeftOut()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    QTemporaryDir dir;
    QStringList args = coarseCalibration(kit, dir);
    args[args.indexOf("--temperatures") + 1] = "25,30,20,15";
    QProcess process;
    startEvalkit(process, args + QStringList{"--"} + ammeter());
    // The bias set points sent after the TEC's first set point, in runs
    // that rise: the n-th scan's points once the ramp back has turned.
    const auto pointsOfScan = [](int scan) {
        return [scan](const std::vector<sim::ReceivedLine> &lines) {
            int run = 0, points = 0;
            double last = -1.0;
            bool falling = false, started = false;
            for (const auto &line : lines) {
                if (line.text.rfind("1:ST 25", 0) == 0)
                    started = true;
                if (!started || !isBiasSetPoint(line.text))
                    continue;
                const double volts = biasSetPointVolts(line.text);
                if (run == 0 || (falling && volts > last)) {
                    ++run;
                    points = 0;
                    falling = false;
                }
                falling = falling || volts < last;
                points += !falling;
                last = volts;
            }
            return run >= scan && points >= 5;
        };
    };
    for (int scan = 1; scan <= 2; ++scan) {
        QVERIFY2(kit.waitUntil(pointsOfScan(scan), std::chrono::seconds(120)), qPrintable(QString::number(scan)));
        kit.jumpTemperatureReading(4.0, {}, std::chrono::milliseconds(3000));
    }
    const Run run = finish(process, 400000);
    QVERIFY2(run.code == 1, qPrintable(run.err + run.out));
    const QString first = dir.filePath("cal_1_25.0C_moved.csv"), second = dir.filePath("cal_1_25.0C_moved2.csv");
    QVERIFY2((run.out + run.err)
                 .contains("the temperature moved during both scans (a reading jumped from 25.00 °C to 29.00 °C, "
                           "faster than a TEC moves), so 25.0 °C is left out (the scans are kept as " + first + " and "
                           + second + ")"),
             qPrintable(run.err + run.out));
    QVERIFY(QFile::exists(first) && QFile::exists(second) && !QFile::exists(dir.filePath("cal_1_25.0C.csv")));
    QString k1;
    QVERIFY2(recoversK1(dir.filePath("cal.json"), k1), qPrintable(k1 + "\n" + run.err));
    QCOMPARE(profileFiles(dir.filePath("cal.json")),
             (QStringList{"cal_2_30.0C.csv", "cal_3_20.0C.csv", "cal_4_15.0C.csv"}));
}

// SIGTERM in the second scan, then --resume with the same plan: the first
// scan is used as it is, the one cut short kept aside and made again, and
// the profile comes out as an unbroken run's.
void TestCalibrate::resumeAfterSigtermFinishesTheRun()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.3);
    kit.setSetpoints(5.0, 22.0);
    QTemporaryDir dir;
    const QStringList args = coarseCalibration(kit, dir);
    QProcess process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    startEvalkit(process, args + QStringList{"--"} + ammeter());
    QVERIFY(kit.waitUntil(
        [](const std::vector<sim::ReceivedLine> &lines) {
            int after = -1;
            for (const auto &line : lines) {
                if (line.text.rfind("1:ST 20", 0) == 0)
                    after = 0;
                else if (after >= 0 && isBiasSetPoint(line.text))
                    ++after;
            }
            return after >= 5;
        },
        std::chrono::seconds(300)));
    ::kill(-process.processId(), SIGTERM);
    const Run cut = finish(process, 120000);
    QCOMPARE(cut.code, 130);
    QVERIFY(!QFile::exists(dir.filePath("cal.json")));
    const QByteArray firstScan = [&] {
        QFile file(dir.filePath("cal_1_25.0C.csv"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!firstScan.isEmpty());

    const Run resumed = evalkit(args + QStringList{"--resume", "--"} + ammeter(), 300000);
    QVERIFY2(resumed.code == 0, qPrintable(resumed.err + resumed.out));
    QVERIFY2(resumed.err.contains("resuming: " + dir.filePath("cal_1_25.0C.csv")
                                  + " is a finished scan of this plan (41 of 67 points, ended by --max-current), "
                                    "analysed and used"),
             qPrintable(resumed.err));
    QVERIFY2(resumed.err.contains(dir.filePath("cal_2_20.0C.csv") + " was cut short (")
                 && resumed.err.contains("it is kept as " + dir.filePath("cal_2_20.0C_unfinished.csv")
                                         + " and 20.0 °C is scanned again"),
             qPrintable(resumed.err));
    QVERIFY(QFile::exists(dir.filePath("cal_2_20.0C_unfinished.csv")));
    // The first scan untouched, the first temperature not set again.
    QFile first(dir.filePath("cal_1_25.0C.csv"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), firstScan);
    QString k1;
    QVERIFY2(recoversK1(dir.filePath("cal.json"), k1), qPrintable(k1));
    QCOMPARE(profileFiles(dir.filePath("cal.json")),
             (QStringList{"cal_1_25.0C.csv", "cal_2_20.0C.csv", "cal_3_15.0C.csv"}));
    QCOMPARE(kit.state().vbiasSet, 5.0);
    QCOMPARE(kit.state().setTemperature, 22.0);
}

// --resume never uses a scan of another plan: each is named, and its
// temperature is left out.
void TestCalibrate::resumeLeavesOutAnotherPlansScans()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(1e6); // no TempOK: no temperature gets scanned
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("cal_1_25.0C.csv", "# sweep: vbias 23.70 to 27.00 step 0.05 V\nunix_time,point\n");
    write("cal_2_20.0C.csv", "# calibrate: temperature 2 of 3 at 20 °C, vbias 23.7 to 27 step 0.02 V\nunix_time,point\n");
    const Run run = evalkit(coarseCalibration(kit, dir)
                                + QStringList{"--tempok-timeout", "1", "--resume", "--"} + ammeter());
    QCOMPARE(run.code, 3);
    QVERIFY2(run.err.contains(dir.filePath("cal_1_25.0C.csv") + " does not match the plan (it records no calibrate "
                              "plan; this one is temperature 1 of 3 at 25 °C, vbias 23.7 to 27 step 0.05 V), so it "
                              "is not used: move it away and --resume again to scan 25.0 °C"),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(dir.filePath("cal_2_20.0C.csv") + " does not match the plan (it records temperature "
                              "2 of 3 at 20 °C, vbias 23.7 to 27 step 0.02 V; this one is temperature 2 of 3 at 20 °C, "
                              "vbias 23.7 to 27 step 0.05 V)"),
             qPrintable(run.err));
    // The third had no file: its TEC set point went out.
    QVERIFY(kit.waitUntil([](const auto &lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto &l) { return l.text.rfind("1:ST 15", 0) == 0; });
    }, std::chrono::seconds(1)));
    for (const auto &line : kit.receivedTexts())
        QVERIFY2(line.rfind("1:ST 25", 0) != 0 && line.rfind("1:ST 20", 0) != 0, line.c_str());
    QVERIFY(!QFile::exists(dir.filePath("cal.json")));
}

QTEST_GUILESS_MAIN(TestCalibrate)
#include "tst_calibrate.moc"
