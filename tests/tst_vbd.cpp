// evalkit vbd run as a user runs it, on sweep CSVs laid out as `evalkit sweep
// --capture` writes them (the sweep's own columns) with the SiPM model's
// currents: the table and the JSON lines, the columns chosen, the Vbd(T) fit
// over several files, every bad file named with its reason, the exit codes,
// and a long file's progress on a terminal; then the profile in use, by
// track on a simulated kit that drifts.
#include "sim/darkcurrent.h"
#include "evalkitrun.h"
#include "sim/simkit.h"
#include "sipmmodel.h"
#include "link/sipmprofile.h"
#include "rows/sweeprows.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <QJsonArray>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <pty.h>
#include <random>
#include <map>
#include <unistd.h>

namespace {

struct Scan {
    sipmmodel::Model model;
    double celsius = 20.0;
    double measuredOffset = 0.0; // V: vbias_V beside the set point
    bool jsonCapture = false;    // result_current_A instead of result
    int failedPoints = 0;        // the last points without a captured number
    double stepV = 0.02;
};

// A sweep file from 22.5 to 26.5 V in steps of stepV with 1 % noise.
QByteArray sweepFile(const Scan &scan)
{
    const auto points = sipmmodel::scan(scan.model, 22.5, 26.5, scan.stepV, 0.01, unsigned(scan.celsius * 10 + 1));
    std::vector<std::string> columns = sweepColumns();
    columns.emplace_back(scan.jsonCapture ? "result_current_A" : "result");
    if (scan.jsonCapture)
        columns.emplace_back("result_counts");
    columns.emplace_back("capture_note");
    QByteArray text = "# evalkit 1.0a\n# usb_serial: NISIM0001\n# power_firmware: 3f9a2c7e\n# command: evalkit sweep vbias 22.5 26.5 0.02 "
                      "--csv x.csv --capture -- ./ammeter\n";
    for (std::size_t c = 0; c < columns.size(); ++c)
        text += QByteArray(c ? "," : "") + columns[c].c_str();
    text += '\n';
    // Set points to the step's last digit (0.02 V: 2 decimals), the measured bias to one more.
    const int setPointDecimals = std::max(2, int(std::ceil(-std::log10(scan.stepV) - 1e-9)));
    for (std::size_t k = 0; k < points.size(); ++k) {
        const bool failed = int(k) >= int(points.size()) - scan.failedPoints;
        std::map<std::string, QByteArray> cell = {
            {"time_utc", "2026-12-16T12:00:00.000Z"},
            {"point", QByteArray::number(int(k) + 1)},
            {"vbias_point_V", QByteArray::number(points[k].bias, 'f', setPointDecimals)},
            {"vbias_V", QByteArray::number(points[k].bias + scan.measuredOffset, 'f', setPointDecimals + 1)},
            {"temp_C", QByteArray::number(scan.celsius + (k % 2 ? 0.02 : -0.02), 'f', 2)},
            {"command_status", failed ? "1" : "0"},
            {"result", failed ? "" : QByteArray::number(points[k].current, 'g', 6)},
            {"result_current_A", failed ? "" : QByteArray::number(points[k].current, 'g', 6)},
            {"result_counts", "12"},
            {"capture_note", failed ? "\"no output, \"\"so\"\" nothing\"" : ""},
        };
        for (std::size_t c = 0; c < columns.size(); ++c)
            text += (c ? "," : "") + cell[columns[c]];
        text += '\n';
    }
    return text;
}

sipmmodel::Model modelAt(double celsius)
{
    sipmmodel::Model m;
    m.vbd = 24.5 + 0.054 * (celsius - 20.0);
    m.vcr = m.vbd + 8.0;
    return m;
}

// evalkit-sim's scan at 20 °C (sim-iv-20C.csv), to be spoiled: its "#"
// lines and header kept, its rows as cells.
struct SimScan {
    QList<QByteArray> head;
    QList<QList<QByteArray>> rows;
    int bias = -1, setPoint = -1, temp = -1, current = -1;

    SimScan()
    {
        QFile file(QStringLiteral(SIM_SCAN_PATH));
        file.open(QIODevice::ReadOnly);
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            if (bias < 0) { // the "#" lines and the header
                head << line;
                if (line.startsWith("time_utc")) {
                    const QList<QByteArray> names = line.split(',');
                    bias = int(names.indexOf("vbias_V"));
                    setPoint = int(names.indexOf("vbias_point_V"));
                    temp = int(names.indexOf("temp_C"));
                    current = int(names.indexOf("result"));
                }
                continue;
            }
            rows << line.split(',');
        }
    }
    // The row whose measured bias is volts.
    QList<QByteArray> &at(double volts)
    {
        for (auto &row : rows)
            if (std::abs(row[bias].toDouble() - volts) < 1e-6)
                return row;
        qFatal("no row at %g V", volts);
    }
    // The SiPM at celsius with a k1 of mV/K: every bias moved by k1·(T − 20 °C),
    // temp_C reading reads (celsius unless given).
    SimScan &at(double celsius, double k1MilliPerK, std::optional<double> reads = {})
    {
        for (auto &row : rows) {
            for (const int c : {bias, setPoint})
                row[c] = QByteArray::number(row[c].toDouble() + k1MilliPerK * 1e-3 * (celsius - 20.0), 'f', 7);
            row[temp] = QByteArray::number(reads.value_or(celsius), 'f', 2);
        }
        return *this;
    }
    QByteArray text() const
    {
        QByteArray out = head.join('\n') + '\n';
        for (const auto &row : rows)
            out += row.join(',') + '\n';
        return out;
    }
};

enum class Spoil { Outlier, Overflow, NotANumber, Empty, Shuffled, CoarseStep, FarTooCoarse, TemperatureMoves };

QByteArray spoiled(Spoil how)
{
    SimScan scan;
    switch (how) {
    case Spoil::Outlier: {
        QByteArray &cell = scan.at(24.60)[scan.current];
        cell = QByteArray::number(cell.toDouble() * 3, 'g', 7);
        break;
    }
    case Spoil::Overflow: scan.at(25.50)[scan.current] = "9.9e37"; break;
    case Spoil::NotANumber: scan.at(24.50)[scan.current] = "nan"; break;
    case Spoil::Empty: scan.at(24.80)[scan.current].clear(); break;
    case Spoil::Shuffled: {
        QList<QByteArray> currents;
        for (const auto &row : scan.rows)
            currents << row[scan.current];
        std::mt19937 random(7);
        std::shuffle(currents.begin(), currents.end(), random);
        for (int k = 0; k < scan.rows.size(); ++k)
            scan.rows[k][scan.current] = currents[k];
        break;
    }
    case Spoil::CoarseStep:
    case Spoil::FarTooCoarse: {
        const int every = how == Spoil::CoarseStep ? 2 : 4; // 40 mV (3 points a window) or 80 mV (2)
        QList<QList<QByteArray>> kept;
        for (int k = 0; k < scan.rows.size(); k += every)
            kept << scan.rows[k];
        scan.rows = kept;
        break;
    }
    case Spoil::TemperatureMoves: // 0.1 K a point: 0.4 K over the peak's window
        for (int k = 0; k < scan.rows.size(); ++k)
            scan.rows[k][scan.temp] = QByteArray::number(20.0 + 0.1 * k, 'f', 2);
        break;
    }
    return scan.text();
}

const QStringList JSON_KEYS{"below_floor", "file", "flags", "ild_slope", "left_out", "notes", "peak_temperature_spread_K", "points",
                            "problem", "scan_temperature_C", "scan_temperature_high_C", "scan_temperature_low_C",
                            "settings", "sigma_problem", "temperature_C", "temperature_sd_C", "vbd_V", "vbd_ild_V",
                            "vbd_sigma_V", "vbd_spread_V"};

} // namespace

class TestVbd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // One good file: the table, and the JSON object with exactly its keys.
    void oneFile()
    {
        const QString file = write("good.csv", sweepFile({modelAt(20.0)}));
        const Run table = evalkit({"vbd", file});
        QCOMPARE(table.code, 0);
        QVERIFY2(table.out.startsWith(QStringLiteral("FILE")), qPrintable(table.out));
        QVERIFY(table.out.contains(QStringLiteral("20.00 ± 0.02")));
        QVERIFY(table.out.contains(QStringLiteral("Method: log-derivative peak, window ±0.05 V")));
        QVERIFY(!table.out.contains(QStringLiteral("Vbd(T)")));

        const Run json = evalkit({"vbd", "--json", file});
        QCOMPARE(json.code, 0);
        const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(o.keys(), JSON_KEYS); // QJsonObject's keys are sorted
        QCOMPARE(o["file"].toString(), file);
        QVERIFY(std::abs(o["vbd_V"].toDouble() - modelAt(20.0).logDerivativeMaximum()) < 0.06);
        QVERIFY(o["vbd_spread_V"].toDouble() > 0.0);
        QVERIFY(o["vbd_sigma_V"].toDouble() > 0.0 && o["sigma_problem"].isNull());
        // The temperature at the peak (temp_C alternates by ±0.02 °C), the scan's beside it.
        QVERIFY(std::abs(o["temperature_C"].toDouble() - 20.0) <= 0.02);
        QVERIFY(std::abs(o["scan_temperature_C"].toDouble() - 20.0) < 1e-9);
        QCOMPARE(o["peak_temperature_spread_K"].toDouble(), 0.04);
        QCOMPARE(o["settings"].toObject()["window_V"].toDouble(), 0.05);
        QVERIFY(o["flags"].toArray().isEmpty());
        QVERIFY(o["temperature_sd_C"].toDouble() > 0.0);
        QCOMPARE(o["points"].toInt(), 201);
        QVERIFY(o["problem"].isNull());
    }

    // --current picks a captured JSON key's column; --bias set reads the
    // points' set points, not the measured bias (offset here by +0.1 V);
    // points whose command printed nothing are left out.
    void columns()
    {
        Scan scan{modelAt(20.0)};
        scan.jsonCapture = true;
        scan.measuredOffset = 0.1;
        scan.failedPoints = 3;
        const QString file = write("json.csv", sweepFile(scan));
        const Run missing = evalkit({"vbd", "--json", file});
        QCOMPARE(missing.code, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("no column result (its captured columns: result_current_A, "
                                                     "result_counts; see --current)")),
                 qPrintable(missing.err));
        const auto vbd = [&file](const QStringList &more) {
            const Run r = evalkit(QStringList({"vbd", "--json", "--current", "result_current_A"}) + more + QStringList{file});
            return QJsonDocument::fromJson(r.out.toUtf8()).object();
        };
        const QJsonObject measured = vbd({}), set = vbd({"--bias", "set"});
        QVERIFY2(measured["problem"].isNull(), qPrintable(measured["problem"].toString()));
        QCOMPARE(measured["points"].toInt(), 198);
        QVERIFY(std::abs(measured["vbd_V"].toDouble() - set["vbd_V"].toDouble() - 0.1) < 0.002);
    }

    // Several files: each analysed, then Vbd(T) fitted over them, with the
    // options for track; a bad file among them is named with its reason,
    // the others still count, and the exit code is 1.
    void severalFiles()
    {
        QStringList files;
        for (const double t : {10.0, 15.0, 20.0, 25.0, 30.0})
            files << write(QStringLiteral("t%1.csv").arg(t), sweepFile({modelAt(t), t}));
        const Run good = evalkit(QStringList{"vbd"} + files);
        QCOMPARE(good.code, 0);
        QVERIFY2(good.out.contains(QStringLiteral("over 5 temperatures")), qPrintable(good.out));
        const QRegularExpression k1(QStringLiteral("k1 ([0-9.]+) ± ([0-9.]+) mV/K"));
        const auto match = k1.match(good.out);
        QVERIFY2(match.hasMatch(), qPrintable(good.out));
        QVERIFY(std::abs(match.captured(1).toDouble() - 54.0) <= 3 * match.captured(2).toDouble() + 0.01);
        QVERIFY(good.out.contains(QStringLiteral("Use it: evalkit track --vbd ")));
        QVERIFY(good.out.contains(QStringLiteral(" --at 20 --coefficient ")));

        const QString flat = write("flat.csv", sweepFile({[] {
                                                               sipmmodel::Model m;
                                                               m.amp = 0.0;
                                                               m.a = 0.0;
                                                               return m;
                                                           }(),
                                                           20.0}));
        const Run bad = evalkit(QStringList{"vbd", "--json", flat, m_dir.filePath("absent.csv")} + files.mid(0, 3));
        QCOMPARE(bad.code, 1);
        QCOMPARE(bad.out.split('\n', Qt::SkipEmptyParts).size(), 5);
        QVERIFY2(bad.err.contains(flat + ": no breakdown voltage: d ln I/dV stays at or below 1 /V"), qPrintable(bad.err));
        QVERIFY(bad.err.contains(QStringLiteral("absent.csv: no breakdown voltage: cannot be opened: No such file")));
        QVERIFY(bad.err.contains(QStringLiteral("over 3 temperatures")));
        const QJsonObject first = QJsonDocument::fromJson(bad.out.split('\n')[0].toUtf8()).object();
        QVERIFY(first["vbd_V"].isNull() && first["problem"].toString().contains(QStringLiteral("does not rise")));
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "no header line: not a sweep file";
        QTest::newRow("a log, not a sweep") << QByteArray("# evalkit\ntime_utc,vbias_V\n") << "no column result";
        QTest::newRow("a sweep without --capture")
            << QByteArray("time_utc,point,vbias_point_V,vbias_V,temp_C,command_status\nx,1,1,1,20,0\n")
            << "was the sweep run with --capture?";
        QTest::newRow("header only")
            << QByteArray("time_utc,point,vbias_point_V,vbias_V,temp_C,result\n") << "no rows";
        Scan scan{modelAt(20.0)};
        scan.failedPoints = 190;
        QTest::newRow("most points failed") << sweepFile(scan) << "190 of 201 rows had no number";
        QTest::newRow("a recorded ammeter zero that is no current")
            << QByteArray("# ammeter_zero_A: -5e-11 pA\n") + sweepFile(Scan{modelAt(20.0)})
            << "its line \"# ammeter_zero_A: -5e-11 pA\" is no ammeter zero";
        QTest::newRow("a recorded ammeter zero of a milliampere")
            << QByteArray("# ammeter_zero_A: 1e-3\n") + sweepFile(Scan{modelAt(20.0)}) << "at most 1e-06 A either way";
    }
    void badFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QString file = write("bad.csv", text);
        const Run r = evalkit({"vbd", file});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(file + ": no breakdown voltage: ") && r.err.contains(reason), qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("no Vbd: ")), qPrintable(r.out));
    }

    // evalkit-sim's scan spoiled: a reading that is no reading is left out
    // and named with its bias and row, a flagged value exits 6, a curve that
    // gives no value exits 1; the JSON line says the same.
    void spoiledScans_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("flag"); // in the JSON's flags; empty: none
        QTest::newRow("an outlier") << int(Spoil::Outlier) << 0
                                    << "1 reading far from its neighbours' fit at 24.60 V (row 36) 2.96x left out" << "";
        QTest::newRow("an overflow 9.9e37") << int(Spoil::Overflow) << 0
                                            << "1 overflow reading at 25.50 V (row 81) left out" << "";
        QTest::newRow("a nan cell") << int(Spoil::NotANumber) << 0
                                    << "1 reading that is not a number at 24.50 V (row 31) left out" << "";
        QTest::newRow("an empty cell") << int(Spoil::Empty) << 0 << "1 empty reading at 24.80 V (row 46) left out"
                                       << "";
        QTest::newRow("shuffled currents") << int(Spoil::Shuffled) << 1 << "the current does not rise with the bias"
                                           << "";
        QTest::newRow("a coarse step") << int(Spoil::CoarseStep) << 6
                                       << "flagged: coarse-step; no σ: too few points in the ±0.05 V window at this "
                                          "step (0.04 V): it holds 3 points"
                                       << "coarse-step";
        QTest::newRow("too coarse a step") << int(Spoil::FarTooCoarse) << 1
                                           << "no Vbd: too few points in the ±0.05 V window at this step (0.08 V)"
                                           << "";
        QTest::newRow("the temperature moves")
            << int(Spoil::TemperatureMoves) << 6
            << "the temperature moves by 0.4 K within ±0.05 V of V_LD, more than 0.2 K" << "temperature-moves";
    }
    void spoiledScans()
    {
        QFETCH(int, how);
        QFETCH(int, code);
        QFETCH(QString, sentence);
        QFETCH(QString, flag);
        const QString file = write("spoiled.csv", spoiled(Spoil(how)));
        const Run table = evalkit({"vbd", file});
        QCOMPARE(table.code, code);
        QVERIFY2(table.out.contains(sentence), qPrintable(table.out));
        if (code == 6)
            QVERIFY(table.out.contains(file + ": flagged, a value to look at: left out of a fit unless --accept-flagged"));
        const Run json = evalkit({"vbd", "--json", file});
        QCOMPARE(json.code, code);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        QCOMPARE(o.keys(), JSON_KEYS);
        QCOMPARE(o["flags"].toArray().contains(flag), !flag.isEmpty());
        // The same words among its notes or problem (a table cell's tail for the coarse step).
        QVERIFY2(json.out.contains(sentence.mid(sentence.lastIndexOf(QStringLiteral(": ")) + 1).trimmed()),
                 qPrintable(json.out));
        if (how == int(Spoil::Overflow)) {
            const QJsonObject left = o["left_out"].toArray().first().toObject();
            QCOMPARE(left["kind"].toString(), QStringLiteral("overflow"));
            QCOMPARE(left["row"].toInt(), 81);
            QCOMPARE(left["bias_V"].toDouble(), 25.5);
        }
        if (how == int(Spoil::CoarseStep))
            QVERIFY(o["vbd_sigma_V"].isNull() && o["sigma_problem"].toString().startsWith("too few points"));
    }

    // A fit its own numbers refuse: said with the numbers, exit 1, nothing
    // written and nothing offered to track.
    void fitGate_data()
    {
        QTest::addColumn<QList<double>>("celsius");   // each scan's SiPM temperature
        QTest::addColumn<QList<double>>("reads");     // ... and what its temp_C says
        QTest::addColumn<double>("k1");               // mV/K
        QTest::addColumn<QString>("reason");
        QTest::newRow("a sensor jump") << QList<double>{10, 20, 30} << QList<double>{10, 20.35, 30} << 54.0
                                       << "χ²/dof 147 is above 5: the points scatter about the model far beyond their σ";
        QTest::newRow("σ(k1) too large") << QList<double>{20, 20.15, 20.3} << QList<double>{20, 20.15, 20.3} << 20.0
                                         << "σ(k1) 6.00 mV/K is above a fifth of k1 (20.00 mV/K)";
        QTest::newRow("k1 in V/K") << QList<double>{10, 20, 30} << QList<double>{10, 20, 30} << 0.0567
                                   << "k1 0.0567 mV/K is outside 5 to 150 mV/K, what the profile's readers take";
    }
    void fitGate()
    {
        QFETCH(QList<double>, celsius);
        QFETCH(QList<double>, reads);
        QFETCH(double, k1);
        QFETCH(QString, reason);
        QStringList files;
        for (int i = 0; i < celsius.size(); ++i)
            files << write(QStringLiteral("gate%1.csv").arg(i), SimScan().at(celsius[i], k1, reads[i]).text());
        const QString cal = m_dir.filePath("gated.json");
        for (const QStringList &more : {QStringList{}, QStringList{"--output", cal}}) {
            const Run r = evalkit(QStringList{"vbd"} + more + files);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.out.contains("Not a model to use: ") && r.out.contains(reason), qPrintable(r.out));
            QVERIFY(r.out.contains(QStringLiteral("residuals: ")));
            QVERIFY(!r.out.contains(QStringLiteral("Use it")) && !r.out.contains(QStringLiteral("--calibration")));
            QVERIFY(!QFile::exists(cal));
        }
    }

    // A flagged scan is kept out of the fit and the profile, and said;
    // --accept-flagged fits it, says so and records it.
    void flaggedLeftOutOfTheFit()
    {
        QStringList files;
        for (const double t : {10.0, 20.0, 30.0})
            files << write(QStringLiteral("f%1.csv").arg(t), SimScan().at(t, 54.0).text());
        SimScan moving;
        moving.at(25.0, 54.0);
        for (int k = 0; k < moving.rows.size(); ++k)
            moving.rows[k][moving.temp] = QByteArray::number(25.0 + 0.1 * (k - 22), 'f', 2);
        const QString flagged = write("moving.csv", moving.text());
        const QString cal = m_dir.filePath("flagged.json");
        const Run out = evalkit(QStringList{"vbd", "--output", cal} + files + QStringList{flagged});
        QCOMPARE(out.code, 6);
        QVERIFY2(out.out.contains(flagged + ": flagged (temperature-moves), left out of the fit (--accept-flagged "
                                            "fits it)"),
                 qPrintable(out.out));
        QVERIFY(out.out.contains(QStringLiteral("over 3 temperatures")));
        QCOMPARE(std::get<SipmProfile>(readSipmProfile(cal)).points.size(), 3);
        QCOMPARE(std::get<SipmProfile>(readSipmProfile(cal)).method["accept_flagged"].toBool(), false);

        const QString accepted = m_dir.filePath("accepted.json");
        const Run in = evalkit(QStringList{"vbd", "--accept-flagged", "--output", accepted} + files
                               + QStringList{flagged});
        QCOMPARE(in.code, 0);
        QVERIFY2(in.out.contains(flagged + ": flagged (temperature-moves), fitted as --accept-flagged asks"),
                 qPrintable(in.out));
        const SipmProfile profile = std::get<SipmProfile>(readSipmProfile(accepted));
        QCOMPARE(profile.points.size(), 4);
        QCOMPARE(profile.method["accept_flagged"].toBool(), true);
    }

    // A coarse-step scan has no σ: its point in the profile says null, with
    // its spread, what the fit weighed it by, under its own key.
    void coarseStepPointHasNoSigma()
    {
        QStringList files;
        for (const double t : {10.0, 20.0, 30.0})
            files << write(QStringLiteral("s%1.csv").arg(t), SimScan().at(t, 54.0).text());
        SimScan coarse;
        coarse.at(25.0, 54.0);
        QList<QList<QByteArray>> kept;
        for (int k = 0; k < coarse.rows.size(); k += 2)
            kept << coarse.rows[k];
        coarse.rows = kept;
        const QString coarseFile = write("coarse.csv", coarse.text());
        const QString cal = m_dir.filePath("coarse.json");
        const Run run = evalkit(QStringList{"vbd", "--accept-flagged", "--output", cal} + files
                                + QStringList{coarseFile});
        QCOMPARE(run.code, 0);
        QFile file(cal);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray points = QJsonDocument::fromJson(file.readAll())["points"].toArray();
        QCOMPARE(points.size(), 4);
        int coarsePoints = 0;
        for (const QJsonValue &value : points) {
            const QJsonObject point = value.toObject();
            QVERIFY(point.contains("vbd_sigma_V") && point["vbd_spread_V"].toDouble() > 0.0);
            if (point["file"].toString().endsWith("coarse.csv")) {
                ++coarsePoints;
                QVERIFY2(point["vbd_sigma_V"].isNull(), qPrintable(QJsonDocument(point).toJson()));
            } else {
                QVERIFY(point["vbd_sigma_V"].toDouble() > 0.0);
                QVERIFY(point["vbd_sigma_V"].toDouble() < point["vbd_spread_V"].toDouble());
            }
        }
        QCOMPARE(coarsePoints, 1);
        // Every reader takes it.
        QVERIFY(std::holds_alternative<SipmProfile>(readSipmProfile(cal)));
    }

    // A file of more than 1e5 rows says how far it is read, on a terminal
    // only: not with --quiet, and not when stderr is a pipe.
    void progressOnlyOnATerminal()
    {
        Scan scan{modelAt(20.0)};
        scan.stepV = 4.0 / 150000;
        const QByteArray text = sweepFile(scan);
        const QString file = write("long.csv", text);
        // The first update is shown at once, at the 1024th row.
        const QString firstLine = file + ": row 1024 of about " + QString::number(text.count('\n')) + " (0 %)";

        QString terminal;
        const Run shown = onATerminal({"vbd", file}, terminal);
        QCOMPARE(shown.code, 0);
        QVERIFY2(shown.out.startsWith(QStringLiteral("FILE")) && !shown.out.contains(QStringLiteral("row 1024")),
                 qPrintable(shown.out));
        QVERIFY2(terminal.contains("\r" + firstLine + "\033[K"), qPrintable(terminal));
        QVERIFY2(terminal.endsWith(QStringLiteral("\r\n")), qPrintable(terminal)); // the line ended when done

        const Run quiet = onATerminal({"--quiet", "vbd", file}, terminal);
        QCOMPARE(quiet.code, 0);
        QVERIFY2(terminal.isEmpty(), qPrintable(terminal));

        const Run piped = evalkit({"vbd", file});
        QCOMPARE(piped.code, 0);
        QCOMPARE(piped.out, shown.out);
        QVERIFY2(!piped.err.contains(QStringLiteral(" of about ")), qPrintable(piped.err));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no file") << QStringList{"vbd"};
        QTest::newRow("--bias not a word it knows") << QStringList{"vbd", "--bias", "target", "x.csv"};
        QTest::newRow("--window zero") << QStringList{"vbd", "--window", "0", "x.csv"};
        QTest::newRow("ILD range the wrong way") << QStringList{"vbd", "--ild-from", "0.5", "--ild-to", "0.2", "x.csv"};
        QTest::newRow("--zero a microampere and more") << QStringList{"vbd", "--zero", "2e-6", "x.csv"};
        QTest::newRow("--zero no number") << QStringList{"vbd", "--zero", "-5pA", "x.csv"};
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        const Run r = evalkit(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
    }

    // --output: the fit over several files as a SiPM profile, with the kit
    // the files name; then track and sweep overvoltage run from it.
    void calibration()
    {
        QStringList files;
        for (const double t : {10.0, 20.0, 30.0})
            files << write(QStringLiteral("c%1.csv").arg(t), sweepFile({modelAt(t), t}));
        const QString cal = m_dir.filePath("cal.json");
        const Run made = evalkit(QStringList{"vbd", "--output", cal, "--name", "SiPM 7"} + files);
        QCOMPARE(made.code, 0);
        QVERIFY2(made.out.contains("Written to " + cal), qPrintable(made.out + made.err));
        const auto read = readSipmProfile(cal);
        if (const auto *why = std::get_if<QString>(&read))
            QFAIL(qPrintable(*why));
        const SipmProfile profile = std::get<SipmProfile>(read);
        QVERIFY(std::abs(profile.model.k1VPerK - 0.054) < 3 * profile.sigma.k1VPerK + 0.00005);
        QCOMPARE(profile.points.size(), 3);
        QCOMPARE(profile.kitSerial, QStringLiteral("NISIM0001"));
        QCOMPARE(profile.powerFirmware, QStringLiteral("3f9a2c7e"));
        QCOMPARE(profile.name, QStringLiteral("SiPM 7"));
        QVERIFY(profile.command.contains(QStringLiteral("vbd --output")));
        QCOMPARE(profile.method.value("window_V").toDouble(), 0.05);
        // A second run to the same name keeps the first file: the profile goes beside it, said.
        const Run again = evalkit(QStringList{"vbd", "--output", cal, "--name", "SiPM 8"} + files);
        QCOMPARE(again.code, 0);
        const QString beside = m_dir.filePath("cal-1.json");
        QVERIFY2(again.out.contains(cal + " is taken, so the profile went beside it\nWritten to " + beside
                                    + ": evalkit track --calibration " + beside),
                 qPrintable(again.out));
        QCOMPARE(std::get<SipmProfile>(readSipmProfile(cal)).name, QStringLiteral("SiPM 7"));
        QCOMPARE(std::get<SipmProfile>(readSipmProfile(beside)).name, QStringLiteral("SiPM 8"));

        // The simulated kit's USB serial number is NISIM0001, the files'.
        const Run track = evalkit({"--sim", "track", "--calibration", cal, "--overvoltage", "3", "--coefficient",
                                   "50", "--duration", "1", "--format", "jsonl", "-"});
        QCOMPARE(track.code, 0);
        const QStringList rows = track.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(!rows.isEmpty());
        for (const QString &row : rows)
            QCOMPARE(QJsonDocument::fromJson(row.toUtf8()).object()["calibration"].toString(), cal);
        QVERIFY2(track.err.contains(QStringLiteral("--coefficient 50.0 mV/K (the file's ")) &&
                     track.err.contains(QStringLiteral("given beside --calibration wins")),
                 qPrintable(track.err));
        const Run csv = evalkit({"--sim", "track", "--calibration", cal, "--overvoltage", "3", "--duration", "1", "-"});
        QCOMPARE(csv.code, 0);
        QVERIFY2(csv.out.contains("# calibration: " + cal + ", " + sipmProfileModelText(profile)), qPrintable(csv.out));
        QVERIFY(csv.out.contains(QStringLiteral("# vbd_V: %1 at").arg(profile.model.vbd0V)));

        // Another kit's profile: refused naming both, unless --any-kit.
        SipmProfile other = profile;
        other.kitSerial = "NI000999";
        const QString otherCal = m_dir.filePath("other.json");
        QCOMPARE(writeSipmProfile(otherCal, other), QString());
        const Run refused = evalkit({"--sim", "track", "--calibration", otherCal, "--overvoltage", "3", "--duration",
                                     "1", "-"});
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("NI000999")) && refused.err.contains(QStringLiteral("NISIM0001"))
                     && refused.err.contains(QStringLiteral("--any-kit")),
                 qPrintable(refused.err));
        QVERIFY(refused.out.isEmpty());
        const Run allowed = evalkit({"--sim", "track", "--calibration", otherCal, "--any-kit", "--overvoltage", "3",
                                     "--duration", "1", "-"});
        QCOMPARE(allowed.code, 0);

        // A sweep over overvoltages takes it too; a sweep over biases does not.
        const QString sweepCsv = m_dir.filePath("ov.csv");
        const Run sweep = evalkit({"--sim", "sweep", "overvoltage", "2", "2.1", "0.1", "--calibration", cal,
                                   "--hold", "0", "--csv", sweepCsv});
        QCOMPARE(sweep.code, 0);
        QFile sweepFile(sweepCsv);
        QVERIFY(sweepFile.open(QIODevice::ReadOnly));
        const QString sweepText = QString::fromUtf8(sweepFile.readAll());
        QVERIFY2(sweepText.contains("# calibration: " + cal), qPrintable(sweepText));
        QVERIFY(sweepText.contains(QStringLiteral("vbd %1 V at").arg(profile.model.vbd0V)));
        const Run vbias = evalkit({"sweep", "vbias", "1", "2", "0.5", "--calibration", cal, "--dry-run"});
        QCOMPARE(vbias.code, 2);
        QVERIFY(vbias.err.contains(QStringLiteral("--calibration belongs to sweep overvoltage")));
    }

    // track --calibration on a kit whose temperature drifts (6 K/min, Vbd
    // moving 5.65 mV/s): a profile of the simulator's SiPM, and every row
    // where compensation followed or held still puts the measured bias 3 V
    // above the model's Vbd at the row's temperature, within the 10 mV the
    // target moves before the set point does, the bias reading's 5 mV, and
    // what the temperature moved since the row before.
    void trackCalibrationHoldsTheOvervoltage()
    {
        sim::SimKit kit;
        kit.setThermalTimeConstant(0.3);
        kit.setSetpoints(27.32, 20.0); // 3 V over Vbd(20 °C), 24.3175 V, to 10 mV, and settled there
        QVERIFY(QTest::qWaitFor([&] {
            const sim::KitState state = kit.state();
            return std::abs(state.temperature - 20.0) < 0.05 && std::abs(state.vbias - 27.32) < 0.001;
        }, 30000));
        kit.setTemperatureDrift(6.0);
        const sim::SipmModel sipm = kit.sipm();
        SipmProfile profile;
        profile.model = {sim::breakdownVoltage(sipm, 20.0), 20.0, sipm.k1 / 1000.0, 0.0}; // sim's k1 is in mV/K
        profile.sigma = {iv::NOT_KNOWN, 0.00005, 0.0};
        profile.name = QStringLiteral("evalkit-sim's SiPM");
        const QString cal = m_dir.filePath("sim-sipm.json");
        QCOMPARE(writeSipmProfile(cal, profile), QString());

        const Run track = evalkit({"--port", QString::fromStdString(kit.slavePath()), "track", "--calibration", cal,
                                   "--overvoltage", "3", "--interval", "0.5", "--duration", "25",
                                   "--format", "jsonl", "-"},
                                  120000);
        QVERIFY2(track.code == 0, qPrintable(track.err));
        const QStringList rows = track.out.split('\n', Qt::SkipEmptyParts);
        QVERIFY(rows.size() >= 40);
        int settled = 0;
        std::optional<double> before, first;
        for (const QString &line : rows) {
            const QJsonObject row = QJsonDocument::fromJson(line.toUtf8()).object();
            const double celsius = row["temp_C"].toDouble();
            const double moved = before ? std::abs(celsius - *before) : 0.0;
            before = celsius;
            if (!first)
                first = celsius;
            const QString action = row["action"].toString();
            if (action != "followed" && action != "unchanged")
                continue;
            ++settled;
            const double overvoltage = row["vbias_V"].toDouble() - sim::breakdownVoltage(sipm, celsius);
            const double bound = 0.010 + 0.005 + sipm.k1 * 1e-3 * moved;
            QVERIFY2(std::abs(overvoltage - 3.0) <= bound + 1e-9,
                     qPrintable(QStringLiteral("%1 V over Vbd at %2 °C (%3): ").arg(overvoltage, 0, 'f', 4).arg(celsius).arg(action)
                                + line));
        }
        QVERIFY2(settled >= 30, qPrintable(track.out));
        QVERIFY2(*before - *first > 1.5, qPrintable(QStringLiteral("%1 to %2 °C").arg(*first).arg(*before))); // it drifted
    }

    // A file that is no calibration, or lacks a model key, is refused with
    // the key named, before the port is opened.
    void calibrationRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a sweep CSV") << sweepFile({modelAt(20.0)}) << "is not a calibration: not JSON";
        QTest::newRow("no coefficient")
            << QByteArray(R"({"vbd_V": 24.5, "reference_temperature_C": 20, "coefficient_sigma_mV_per_K": 0.1,
                 "quadratic_mV_per_K2": 0, "quadratic_sigma_mV_per_K2": 0})")
            << "has no coefficient_mV_per_K";
    }
    void calibrationRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QString cal = write("bad.json", text);
        for (const QStringList &args : {QStringList{"track", "--overvoltage", "3", "-"},
                                        QStringList{"sweep", "overvoltage", "2", "3", "0.5", "--dry-run"}}) {
            const Run r = evalkit(args + QStringList{"--calibration", cal});
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.contains("--calibration " + cal + " " + reason), qPrintable(r.err));
        }
    }

private:
    // evalkit run with its stderr on a pseudo-terminal, whose output lands
    // in terminal; stdout is a pipe, in the Run.
    static Run onATerminal(const QStringList &args, QString &terminal)
    {
        terminal.clear();
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return {};
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC); // dup2 gives the child's stderr a copy that stays open
        QByteArray bytes;
        QSocketNotifier readable(master, QSocketNotifier::Read);
        // Read as it comes, so the program never waits on a full terminal;
        // once every copy of the slave side is closed, a read fails.
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            char chunk[4096];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got > 0)
                bytes.append(chunk, got);
            else if (!(got < 0 && (errno == EINTR || errno == EAGAIN)))
                readable.setEnabled(false);
        });
        QProcess process;
        process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
        startEvalkit(process, args);
        ::close(slave);
        const bool ended = QTest::qWaitFor(
            [&] { return !readable.isEnabled() && process.state() == QProcess::NotRunning; }, 60000);
        readable.setEnabled(false);
        ::close(master);
        terminal = QString::fromUtf8(bytes);
        Run run;
        if (!ended) {
            process.kill();
            process.waitForFinished();
        } else if (process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit) {
            run.code = process.exitCode();
        }
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString write(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return file.fileName();
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestVbd)
#include "tst_vbd.moc"
