// evalkit vbd run as a user runs it, on sweep CSVs laid out as `evalkit sweep
// --capture` writes them (the sweep's own columns) with the SiPM model's
// currents: the table and the JSON lines, the columns chosen, the Vbd(T) fit
// over several files, every bad file named with its reason, and the exit
// codes; then the profile in use, by track on a simulated kit that drifts.
#include "sim/darkcurrent.h"
#include "evalkitrun.h"
#include "sim/simkit.h"
#include "sipmmodel.h"
#include "link/sipmprofile.h"
#include "rows/sweeprows.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <map>

namespace {

struct Scan {
    sipmmodel::Model model;
    double celsius = 20.0;
    double measuredOffset = 0.0; // V: vbias_V beside the set point
    bool jsonCapture = false;    // result_current_A instead of result
    int failedPoints = 0;        // the last points without a captured number
};

// A sweep file from 22.5 to 26.5 V in 20 mV steps with 1 % noise.
QByteArray sweepFile(const Scan &scan)
{
    const auto points = sipmmodel::scan(scan.model, 22.5, 26.5, 0.02, 0.01, unsigned(scan.celsius * 10 + 1));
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
    for (std::size_t k = 0; k < points.size(); ++k) {
        const bool failed = int(k) >= int(points.size()) - scan.failedPoints;
        std::map<std::string, QByteArray> cell = {
            {"time_utc", "2026-12-16T12:00:00.000Z"},
            {"point", QByteArray::number(int(k) + 1)},
            {"vbias_point_V", QByteArray::number(points[k].bias, 'f', 2)},
            {"vbias_V", QByteArray::number(points[k].bias + scan.measuredOffset, 'f', 3)},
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
        QStringList keys = o.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({"file", "ild_slope", "points", "problem", "temperature_C", "temperature_sd_C",
                                    "vbd_V", "vbd_ild_V", "vbd_spread_V"}));
        QCOMPARE(o["file"].toString(), file);
        QVERIFY(std::abs(o["vbd_V"].toDouble() - modelAt(20.0).logDerivativeMaximum()) < 0.06);
        QVERIFY(o["vbd_spread_V"].toDouble() > 0.0);
        QVERIFY(std::abs(o["temperature_C"].toDouble() - 20.0) < 1e-9);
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

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no file") << QStringList{"vbd"};
        QTest::newRow("--bias not a word it knows") << QStringList{"vbd", "--bias", "target", "x.csv"};
        QTest::newRow("--window zero") << QStringList{"vbd", "--window", "0", "x.csv"};
        QTest::newRow("ILD range the wrong way") << QStringList{"vbd", "--ild-from", "0.5", "--ild-to", "0.2", "x.csv"};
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
