// The SiPM profile as evalkit track and evalkit sweep overvoltage read it,
// run as a user runs them on a simulated kit: every bad file refused with
// the reader's words (or warned of), and the calibrated range: a start
// beyond it refused, one within the margin said once, a run whose
// temperature leaves it held.
#include "badprofiles.h"
#include "evalkitrun.h"
#include "sim/simkit.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QString portOf(const sim::SimKit &kit) { return QString::fromStdString(kit.slavePath()); }

// How many bias set points went out to the kit.
int biasCommands(const sim::SimKit &kit)
{
    int count = 0;
    for (const auto &line : kit.received())
        count += line.text.rfind("PVB ", 0) == 0 ? 1 : 0;
    return count;
}

QString profileFile(const QDir &dir, const QString &name, const QJsonObject &profile)
{
    return badprofiles::written(dir, name, badprofiles::text(profile));
}

} // namespace

class TestCalibrationReaders : public QObject {
    Q_OBJECT
private slots:
    void badProfiles_data();
    void badProfiles();
    void startBeyondTheRange_data();
    void startBeyondTheRange();
    void runLeavesTheRange();
};

void TestCalibrationReaders::badProfiles_data()
{
    QTest::addColumn<int>("index");
    const auto cases = badprofiles::cases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(qPrintable(cases[i].name)) << i;
}

// Each bad file through track on a kit and through sweep's dry run: a
// refusal names the file and says the reader's words; nothing reaches the
// kit. The k1 outside the usual range is used, and said.
void TestCalibrationReaders::badProfiles()
{
    QFETCH(int, index);
    const badprofiles::Case bad = badprofiles::cases()[index];
    QTemporaryDir dir;
    const QString path = bad.make(QDir(dir.path()));
    QVERIFY(!path.isEmpty());
    sim::SimKit kit;
    kit.setSetpoints(28, 20);
    kit.settleTemperature();
    const QString csv = dir.filePath("track.csv");
    const Run track = evalkit({"--port", portOf(kit), "track", "--calibration", path, "--overvoltage", "3",
                               "--interval", "0.2", "--duration", "0.5", csv},
                              30000);
    const Run sweep = evalkit({"sweep", "overvoltage", "2", "3", "0.5", "--calibration", path, "--dry-run"}, 30000);
    if (bad.refused) {
        QVERIFY2(track.code == 2, qPrintable(track.err));
        QVERIFY2(track.err.contains("--calibration " + path) && track.err.contains(bad.words), qPrintable(track.err));
        QCOMPARE(biasCommands(kit), 0);
        QVERIFY(!QFile::exists(csv));
        QVERIFY2(sweep.code == 2, qPrintable(sweep.err));
        QVERIFY2(sweep.err.contains("--calibration " + path) && sweep.err.contains(bad.words), qPrintable(sweep.err));
        return;
    }
    QVERIFY2(track.code == 0, qPrintable(track.err));
    QVERIFY2(track.err.contains("evalkit: warning: " + bad.words), qPrintable(track.err));
    QVERIFY2(sweep.code == 0, qPrintable(sweep.err));
    QVERIFY2(sweep.err.contains("evalkit: warning: " + bad.words), qPrintable(sweep.err));
}

// The kit's temperature at the start against a profile measured from 10 to
// 30 °C: beyond the range by more than --extrapolate the run is refused
// with the range named; within it, it runs and says so once.
void TestCalibrationReaders::startBeyondTheRange_data()
{
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::newRow("30 K below") << -20.0 << QStringList() << 2
                                << QString::fromUtf8("the temperature -20.00 °C is 30.00 K outside the calibrated "
                                                     "range 10.00 to 30.00 °C, more than the 5 K of extrapolation "
                                                     "allowed (--extrapolate); nothing was sent");
    QTest::newRow("3 K below, within the margin")
        << 7.0 << QStringList() << 0
        << QString::fromUtf8("warning: the temperature 7.00 °C is 3.00 K outside the calibrated range 10.00 to "
                             "30.00 °C: Vbd(T) is extrapolated (up to 5 K is allowed)");
    QTest::newRow("3 K below, --extrapolate 2")
        << 7.0 << QStringList{"--extrapolate", "2"} << 2
        << QString::fromUtf8("is 3.00 K outside the calibrated range 10.00 to 30.00 °C, more than the 2 K");
    QTest::newRow("inside") << 20.0 << QStringList() << 0 << QString();
}

void TestCalibrationReaders::startBeyondTheRange()
{
    QFETCH(double, celsius);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString cal = profileFile(QDir(dir.path()), "cal.json", badprofiles::goodProfile());
    sim::SimKit kit;
    kit.setSetpoints(28, celsius);
    kit.settleTemperature();
    const Run track = evalkit(QStringList{"--port", portOf(kit), "track", "--calibration", cal, "--overvoltage", "3",
                                          "--interval", "0.2", "--duration", "1"}
                                  + extra + QStringList{dir.filePath("track.csv")},
                              30000);
    QVERIFY2(track.code == code, qPrintable(track.err));
    QVERIFY2(track.err.contains(said), qPrintable(track.err));
    QCOMPARE(track.err.count("outside the calibrated range"), said.isEmpty() ? 0 : 1);
    if (code != 0)
        QCOMPARE(biasCommands(kit), 0);
    // The dry run of an overvoltage sweep at that temperature judges alike.
    const Run sweep = evalkit(QStringList{"sweep", "overvoltage", "2", "3", "0.5", "--calibration", cal, "--dry-run",
                                          "--dry-run-temp", QString::number(celsius)}
                                  + extra,
                              30000);
    QVERIFY2(sweep.code == code, qPrintable(sweep.err));
    QVERIFY2(sweep.err.contains(said.section("; nothing", 0, 0).remove("warning: ")), qPrintable(sweep.err));
}

// A run that starts inside the range, whose temperature then falls out of
// it: said once while within the margin, then the set point holds and the
// rows and the run say why.
void TestCalibrationReaders::runLeavesTheRange()
{
    QTemporaryDir dir;
    const QString cal = profileFile(QDir(dir.path()), "cal.json", badprofiles::goodProfile(54.0, 20.0, 30.0));
    sim::SimKit kit;
    kit.setThermalTimeConstant(1.0);
    kit.setSetpoints(28, 25);
    kit.settleTemperature();
    QProcess process;
    startEvalkit(process, {"--port", portOf(kit), "track", "--calibration", cal, "--overvoltage", "3",
                           "--extrapolate", "1", "--interval", "0.2", "--duration", "8", "-"});
    QVERIFY(kit.waitUntil([](const auto &lines) {
        return std::count_if(lines.begin(), lines.end(), [](const auto &l) { return l.text == "PSQ?"; }) >= 3;
    }, std::chrono::seconds(30)));
    kit.setSetpoints(kit.state().vbiasSet, 10); // at most 3 K/s: no jump
    const Run run = finish(process, 60000);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.err.count("warning: the temperature") == 1
                 && run.err.contains(QString::fromUtf8("outside the calibrated range 20.00 to 30.00 °C: Vbd(T) is "
                                                       "extrapolated (up to 1 K is allowed)")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QString::fromUtf8("outside the calibrated range 20.00 to 30.00 °C, more than the 1 K "
                                                "of extrapolation allowed")),
             qPrintable(run.err));
    QVERIFY2(run.out.contains("held: beyond calibration"), qPrintable(run.out));
    // Held: the set point the kit ends at is Vbd + Vov at no colder than 19 °C.
    const double heldAt = 24.5 + 0.054 * (19.0 - 20.0) + 3.0;
    QVERIFY2(kit.state().vbiasSet >= heldAt - 0.011, qPrintable(QString::number(kit.state().vbiasSet)));
    QVERIFY(kit.state().temperature < 18.0);
}

QTEST_GUILESS_MAIN(TestCalibrationReaders)
#include "tst_calibrationreaders.moc"
