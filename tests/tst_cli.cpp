// The evalkit program as a script meets it: the real binary, run as a process
// against the simulated kit through the real QSerialPort path (--port on the
// kit's pty). Each case checks what the kit received, what was printed and
// the exit code.
#include "biassetpoints.h"
#include "evalkitrun.h"
#include "ramprule.h"
#include "sim/simkit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The path comes from the running simulator, so a test can put the same string into the command
// line and into the text it expects. Tables that cannot know it yet write a placeholder such as %1
// or %2 and the test body fills it in.
QString portOf(const sim::SimKit &kit) { return QString::fromStdString(kit.slavePath()); }

// The order matters as well as the names: whole headers are compared with this list,
// sweepColumns() inserts into it by position, and logParsesBackInAGermanLocale reads vbias_set_V
// at index 2 and temp_set_C at index 14. A column added in the middle shifts those numbers.
const QStringList LOG_COLUMNS = {"time_utc", "vbias_V", "vbias_set_V", "vamp_plus_V", "vamp_plus_set_V",
                                 "vamp_minus_V", "vamp_minus_set_V", "amps_on", "bias_on", "low_power", "temp_ok",
                                 "dark_mode", "auto_mode", "temp_C", "temp_set_C", "tec_current_mA"};

// A log file as any CSV reader takes it: "#" lines first, then the header,
// then rows. Every line that ends in a line feed must be a whole row (as
// many fields as the header, every number with a dot, times in ISO 8601 UTC
// and never going back); only a last line without its line feed may be cut.
struct ParsedLog {
    // Holds only the "#" lines that stand before the header. One that came later would be taken
    // for a row and reported as a problem.
    QStringList comments;
    QStringList header;
    // Each row kept here has as many fields as the header, so a test may index a row by a header
    // position once it has checked that problem is empty.
    QList<QStringList> rows;
    // Names the first fault only, because parsing stops there; rows then holds what was read
    // before it. An empty file also leaves this empty, so tests check the header or the number of
    // rows besides.
    QString problem; // empty when the file parses
};

// Splits at line feeds and drops the last piece in either case: "a\nb\n" gives a, b and an empty
// piece, while "a\nb" gives a and a cut b, and both lose the third or second piece respectively.
// What is left are complete lines, which are then judged strictly, so a short row in the middle of
// a file is a fault and a torn end is not.
ParsedLog parseLog(const QByteArray &bytes)
{
    ParsedLog log;
    QList<QByteArray> lines = bytes.split('\n');
    const bool cut = !bytes.isEmpty() && !bytes.endsWith('\n');
    if (!cut)
        lines.removeLast(); // the empty piece after the final line feed
    else
        lines.removeLast(); // the line being written when the writer died
    // The fixed width of this form, with three decimals and a closing Z, is what lets the check
    // below compare two times as plain text and still get their order in time.
    static const QRegularExpression iso(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    QString previousTime;
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (log.header.isEmpty() && line.startsWith('#')) {
            log.comments.append(line);
            continue;
        }
        const QStringList fields = line.split(',');
        if (log.header.isEmpty()) {
            log.header = fields;
            continue;
        }
        // This check comes before any field is read by index. An empty line in the middle of the
        // file fails here too, as it splits into a single field.
        if (fields.size() != log.header.size()) {
            log.problem = "row with " + QString::number(fields.size()) + " fields: " + line;
            return log;
        }
        // Equal times pass, since two rows polled without an interval can fall into the same
        // millisecond. On the first row the previous time is still empty, and no text sorts before
        // that.
        if (!iso.match(fields[0]).hasMatch() || fields[0] < previousTime) {
            log.problem = "time not ISO or going back: " + line;
            return log;
        }
        previousTime = fields[0];
        // Starts at 1 because field 0 is the time, checked above. An empty field is no number and
        // fails, and so does a word, which is why the track files with their text column action
        // are not read through this function.
        for (int i = 1; i < fields.size(); ++i) {
            bool ok = false;
            fields[i].toDouble(&ok); // the C locale's reading: a dot, never a comma
            if (!ok) {
                log.problem = "not a number in " + log.header.value(i) + ": " + line;
                return log;
            }
        }
        log.rows.append(fields);
    }
    return log;
}

// A file that cannot be opened reads as empty. The polling loops rely on this: they ask for a file
// that evalkit or its command may not have created yet and simply see no content so far.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts line feeds, so a row still being written does not count, and takes seven off for the
// lines that are not rows. A file with 57 line feeds gives 50; one with fewer than seven gives 0
// rather than a negative number. It is cheap enough to poll while the log is growing.
int rowsIn(const QString &path) { return std::max(0, int(readFile(path).count('\n')) - 7); }

// The second insertion counts positions after the first one, so the header begins time_utc, point,
// vbias_point_V, vbias_V, and command_status closes it. Tests therefore read the point at index 1,
// its bias at index 2 and the status with last().
QStringList sweepColumns()
{
    QStringList columns = LOG_COLUMNS;
    columns.insert(1, "point");
    columns.insert(2, "vbias_point_V");
    return columns << "command_status";
}

// The bias set points the kit received, in order, with when they came.
struct SetPoint {
    // Seconds since the epoch of the clock that stamped the line. Only the difference between two
    // points means anything.
    double seconds;
    double volts;
    // The line as received; rateProblem() matches a refusal's prefix against it and quotes it in
    // its message.
    std::string text;
};

// Turns the kit's received lines into plain numbers, keeping their order. Set points the kit
// refused are in the list as well, because it is built from what arrived and not from what took
// effect.
std::vector<SetPoint> biasSetPoints(const sim::SimKit &kit)
{
    std::vector<SetPoint> points;
    for (const auto &point : biasSetPointsIn(kit.received()))
        points.push_back({std::chrono::duration<double>(point.at.time_since_epoch()).count(), point.volts, point.text});
    return points;
}

// Set commands the simulated kit was told to refuse once it has taken the
// first `after` of them (SimKit::refuseCommands).
struct Refusal {
    // Matched against the start of the line, so "PVB" covers any bias set point and "PVB 5.0" only
    // those whose text begins that way.
    std::string prefix;
    // Zero means that the very first matching command is refused already.
    int after = 0;
};

// Each set point keeps the one ramp rule (tests/ramprule.h) from the set
// point the kit holds when it goes out (one it refused moves nothing), and
// over any stretch the set point moves no more than maxRate allows for that
// time plus one step (which absorbs when a line is read).
QString rateProblem(const std::vector<SetPoint> &points, double from, double maxRate,
                    const std::optional<Refusal> &refusal = std::nullopt)
{
    // The set point the kit is taken to hold. It moves only when a command was not refused, so the
    // step after a refusal is measured from where the kit really stands and not from the last
    // value sent.
    double held = from;
    int matching = 0;
    for (const auto &point : points) {
        // One point at a time is handed to the rule, since the starting value may differ from the
        // previous point after a refusal. With Refusal {"PVB", 1} and points 4.0 then 2.0 from
        // 6.0, the first is checked from 6.0 and the second from 4.0, and held stays at 4.0
        // afterwards.
        if (const auto broken = rampRuleBroken(held, {point.volts}, maxRate))
            return QString::fromStdString(point.text) + ": " + *broken;
        // The order of the conditions matters: the counter goes up only for lines that carry the
        // prefix. With after = 1 the first match compares 0 >= 1 and is taken, the second compares
        // 1 >= 1 and is refused.
        const bool refused = refusal && point.text.rfind(refusal->prefix, 0) == 0 && matching++ >= refusal->after;
        if (!refused)
            held = point.volts;
    }
    // The small addition keeps a step of exactly the largest size from failing on rounding. The
    // tables below expect steps of 0.25 V at 1 V/s, 0.5 V at 2 V/s and 2 V at 8 V/s.
    const double step = rampLargestStep(maxRate) + 1e-9;
    // Compares each pair of points and not just neighbours, so a run of steps that are fine singly
    // but come too quickly one after another is found. At 1 V/s, two points 1 s apart may differ
    // by 1 V plus one step.
    for (std::size_t j = 0; j < points.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i)
            if (std::abs(points[j].volts - points[i].volts) > maxRate * (points[j].seconds - points[i].seconds) + step)
                return QString("from %1 V to %2 V in %3 s")
                    .arg(points[i].volts).arg(points[j].volts).arg(points[j].seconds - points[i].seconds);
    }
    return {};
}

// Every bias set point is confirmed by reading the status back before the
// next command goes out: empty, or the first one that was not.
QString unconfirmedSetPoint(const std::vector<std::string> &received)
{
    // Looks only at the line directly behind a set point. A set point that is the last line
    // received counts as unconfirmed, so a run that may be stopped between sending and reading
    // back must not be judged with this.
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (!isBiasSetPoint(received[i]))
            continue;
        // The bounds test has to stay in front, as the second condition reads the element after
        // the current one.
        if (i + 1 >= received.size() || received[i + 1] != "PSQ?")
            return QString::fromStdString(received[i]) + " was not read back before the next command";
    }
    return {};
}

} // namespace

// Qt Test runs the private slots, feeding each one the rows of the slot of the same name ending in
// _data. The class has no data members: simulator, folder and process are locals of each test, so
// no test depends on what ran before it and any one can be run alone.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void refusedWithNothingSent_data();
    void refusedWithNothingSent();
    void commandsGoOutByteForByte_data();
    void commandsGoOutByteForByte();
    void commandsConfirmedByReadBack_data();
    void commandsConfirmedByReadBack();
    void statusTable();
    void statusJson();
    void connectionFailures_data();
    void connectionFailures();
    void waitTempOk_data();
    void waitTempOk();
    void logParsesBackInAGermanLocale();
    void logCutByKillStillParses();
    void logEnds_data();
    void logEnds();
    void waitEndsOnStopSignals_data();
    void waitEndsOnStopSignals();
    void largestTimesAccepted();
    void stdoutFailures_data();
    void stdoutFailures();
    void readerGoneEndsQuietly();
    void logDiskFull();
    void logStreams();
    void setVBiasRamps_data();
    void setVBiasRamps();
    void statusWatchLines_data();
    void statusWatchLines();
    void offReachesTheSafeState_data();
    void offReachesTheSafeState();
    void sweepSettles();
    void sweepCountsPointsWithoutCapture();
    void sweepEnds_data();
    void sweepEnds();
    void sweepStopSignals_data();
    void sweepStopSignals();
    void sweepOptionsAtWork_data();
    void sweepOptionsAtWork();
    void sweepDryRun();
    void trackFollowsADriftingTemperature();
    void trackFollowsTheSimulatorFromItsStart_data();
    void trackFollowsTheSimulatorFromItsStart();
    void sweepOvervoltage();
    void trackEnds_data();
    void trackEnds();
    void offAfterTempLoss_data();
    void offAfterTempLoss();
    void helpAndVersion();
    void lateKit_data();
    void lateKit();
    void nextRunAfterAKilledLog();
    void killedSweepEndsItsCommand();
};

// Arguments that must be turned down before anything is opened. Each row gives what follows --port
// and a fragment of the error expected; exit code, silence on the port and the empty folder are
// the same for all and are checked in the test body.
void TestCli::refusedWithNothingSent_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a part of the one error line
    // Several rows share these texts, so the same limits have to be named whether the value comes
    // from set or from a sweep end.
    const QString vRange = "the range 0.0 to 50.0 V", tRange = "the range -273.15 to 30.0 °C";
    const QString vNumber = "is not a number (write it as 28.5 or 28,5); the range is 0.0 to 50.0 V";
    QTest::newRow("vbias above") << QStringList{"set", "vbias", "60"} << vRange;
    // So close to the limit that any rounding before the check would let it through as 50.
    QTest::newRow("vbias just above") << QStringList{"set", "vbias", "50.000000000001"} << vRange;
    QTest::newRow("vbias below") << QStringList{"set", "vbias", "-5"} << vRange;
    QTest::newRow("vbias inf") << QStringList{"set", "vbias", "inf"} << vRange;
    // Too large for a double, yet it must be answered as out of range and not as unreadable.
    // Infinity is treated alike in the row above, while nan, further down, is no number at all.
    QTest::newRow("vbias 1e400") << QStringList{"set", "vbias", "1e400"} << vRange;
    QTest::newRow("vbias letters") << QStringList{"set", "vbias", "abc"} << vNumber;
    QTest::newRow("vbias unit") << QStringList{"set", "vbias", "28.5V"} << vNumber;
    QTest::newRow("vbias nan") << QStringList{"set", "vbias", "nan"} << vNumber;
    // A comma is accepted as the decimal sign, so this text has two of them. It must be refused
    // rather than read as one thousand or as 1.0.
    QTest::newRow("vbias two points") << QStringList{"set", "vbias", "1,000.5"} << vNumber;
    QTest::newRow("vbias empty") << QStringList{"set", "vbias", ""} << vNumber;
    QTest::newRow("temp above") << QStringList{"set", "temp", "31"} << tRange;
    QTest::newRow("temp below") << QStringList{"set", "temp", "-300"} << tRange;
    // The double dash ends the options, so that the text reaches the number check instead of being
    // taken for an unknown option.
    QTest::newRow("temp -NaN") << QStringList{"set", "temp", "--", "-NaN"} << "is not a number";
    QTest::newRow("no value") << QStringList{"set", "vbias"} << "value is required";
    QTest::newRow("unknown set point") << QStringList{"set", "vamp", "5"} << "what \"vamp\" is not one of vbias, temp";
    QTest::newRow("switch word") << QStringList{"bias", "1"} << "state \"1\" is not one of on, off";
    QTest::newRow("interval") << QStringList{"log", "x.csv", "--interval", "-1"} << "--interval \"-1\" must be";
    QTest::newRow("duration zero") << QStringList{"log", "x.csv", "--duration", "0"} << "above 0";
    QTest::newRow("timeout") << QStringList{"wait", "tempok", "--timeout", "soon"} << "--timeout \"soon\"";
    QTest::newRow("sweep beyond 50") << QStringList{"sweep", "vbias", "0", "60", "1", "--csv", "s.csv"} << vRange;
    QTest::newRow("sweep step 0") << QStringList{"sweep", "vbias", "0", "10", "0", "--csv", "s.csv"} << "STEP";
    QTest::newRow("sweep no csv") << QStringList{"sweep", "vbias", "0", "10", "1"} << "--csv is required";
    // The double dash announces a command and nothing follows. That is an error, whereas leaving
    // out both is allowed, as sweep vbias without a command is refused elsewhere only for its
    // missing --csv.
    QTest::newRow("sweep empty command") << QStringList{"sweep", "vbias", "0", "1", "1", "--csv", "s.csv", "--"}
                                         << "no command after --";
    // The program is looked up before the port is opened, so a mistyped name costs no ramp and
    // leaves no output file.
    QTest::newRow("sweep program not found") << QStringList{"sweep", "vbias", "0", "1", "1", "--csv", "s.csv", "--",
                                                            "evalkit-no-such-program", "x"}
                                             << "cannot run the command \"evalkit-no-such-program\": not found in PATH";
    // Only --vbd is given; the message has to list exactly the two options that are still missing.
    QTest::newRow("sweep overvoltage without its model")
        << QStringList{"sweep", "overvoltage", "2", "3", "1", "--vbd", "24.5", "--csv", "s.csv"}
        << "sweep overvoltage needs the breakdown voltage's model: --at, --coefficient missing";
    QTest::newRow("sweep vbias with the model") << QStringList{"sweep", "vbias", "2", "3", "1", "--coefficient", "54",
                                                               "--csv", "s.csv"}
                                                << "--coefficient belongs to sweep overvoltage";
    QTest::newRow("sweep overvoltage below -50")
        << QStringList{"sweep", "overvoltage", "-51", "3", "1", "--vbd", "24.5", "--at", "25", "--coefficient", "54",
                       "--csv", "s.csv"}
        << "FROM \"-51\" is outside the range -50.0 to 50.0 V";
    // Five to six is upward and the step points down. The opposite case, a negative step on a
    // downward sweep, is accepted and is run in sweepOptionsAtWork.
    QTest::newRow("sweep negative STEP upward") << QStringList{"sweep", "vbias", "5", "6", "-0.5", "--csv", "s.csv"}
                                                << "STEP -0.5 V points down, but the sweep goes up from 5.0 V to 6.0 V";
    QTest::newRow("set temp --max-rate") << QStringList{"set", "temp", "5", "--max-rate", "1"}
                                         << "set: --max-rate goes with set vbias; nothing was sent";
    // A ramp goes on only after the kit has reported the step before, so asking for a ramp without
    // confirmation contradicts itself.
    QTest::newRow("set --max-rate --no-confirm") << QStringList{"set", "vbias", "5", "--max-rate", "1", "--no-confirm"}
                                                 << "it does not go with --no-confirm";
    QTest::newRow("set rate above 10") << QStringList{"set", "vbias", "5", "--max-rate", "11"}
                                       << "--max-rate \"11\" is outside the range 0.01 to 10.0 V/s";
    // One range for every --max-rate.
    QTest::newRow("off rate above 10") << QStringList{"off", "--max-rate", "20"}
                                       << "--max-rate \"20\" is outside the range 0.01 to 10.0 V/s";
    QTest::newRow("sweep rate below 0.01") << QStringList{"sweep", "vbias", "5", "6", "1", "--max-rate", "0.001",
                                                          "--csv", "s.csv"}
                                           << "--max-rate \"0.001\" is outside the range 0.01 to 10.0 V/s";
    QTest::newRow("sweep command time-out 0")
        << QStringList{"sweep", "vbias", "5", "6", "1", "--command-timeout", "0", "--csv", "s.csv"} << "above 0";
    // Above the accepted maximum of 1000000000 s; largestTimesAccepted runs that maximum itself.
    QTest::newRow("duration 1e10") << QStringList{"log", "x.csv", "--duration", "1e10"}
                                   << "--duration \"1e10\" is too long: the largest accepted is 1000000000 s";
    QTest::newRow("interval 1e308") << QStringList{"log", "x.csv", "--interval", "1e308"}
                                    << "--interval \"1e308\" is too long: the largest accepted is 1000000000 s";
    QTest::newRow("max-gap 1e10") << QStringList{"log", "x.csv", "--max-gap", "1e10"} << "the largest accepted is";
    QTest::newRow("timeout 1e10") << QStringList{"wait", "tempok", "--timeout", "1e10"}
                                  << "--timeout \"1e10\" is too long: the largest accepted is 1000000000 s";
    QTest::newRow("confirm-timeout 1e308") << QStringList{"bias", "on", "--confirm-timeout", "1e308"}
                                           << "the largest accepted is";
    // The value has 101 characters. The message may quote 40 of them, the 38 ones and "xy", and
    // then three dots, so that a long argument cannot flood the one error line.
    QTest::newRow("long value quoted short")
        << QStringList{"set", "vbias", QString(38, '1') + "xyz" + QString(60, '9')}
        << "VBias \"" + QString(38, '1') + "xy...\" is not a number";
    QTest::newRow("interval without --watch") << QStringList{"status", "--interval", "1"} << "--interval goes with --watch";
    QTest::newRow("no command") << QStringList{} << "subcommand is required";
    QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command \"frob\"; the commands are ports,";
    // A plain -20 is accepted as a value elsewhere in these tests, but a minus sign followed by a
    // dot looks like an option. The error has to show the way out with the user's own value in it.
    QTest::newRow("-.5 taken for an option") << QStringList{"set", "temp", "-.5"}
                                             << "a value such as -.5 goes after --, as in: evalkit set temp -- -.5";
}

// Runs evalkit in an empty folder with a working kit attached, so that a refusal cannot be
// mistaken for a failed connection. Relative names such as x.csv would land in that folder, which
// makes the last check able to see a file created too early.
void TestCli::refusedWithNothingSent()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    sim::SimKit kit;
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    startEvalkit(process, QStringList{"--port", portOf(kit)} + args);
    const Run run = finish(process);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // One line feed means one error line: no usage text after it and no second message.
    QCOMPARE(run.err.count('\n'), 1);
    QCOMPARE(run.out, QString());
    // Refused before the port was opened: not even the identification went out.
    QCOMPARE(kit.receivedBytes(), std::string());
    QVERIFY(QDir(dir.path()).isEmpty());
}

// The exact bytes for each command. The rows fix how numbers are written: a comma becomes a dot, a
// whole number gets ".0", and surrounding blanks disappear.
void TestCli::commandsGoOutByteForByte_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("sent"); // after the identification
    QTest::newRow("vbias comma") << QStringList{"set", "vbias", "28,5"} << QByteArray("PVB 28.5\n");
    QTest::newRow("vbias whole") << QStringList{"set", "vbias", "12"} << QByteArray("PVB 12.0\n");
    QTest::newRow("vbias top") << QStringList{"set", "vbias", "50"} << QByteArray("PVB 50.0\n");
    // A very small value goes out in exponent form, which the expected bytes pin down. A change to
    // fixed decimals would turn this into 0.0 or a longer text.
    QTest::newRow("vbias tiny") << QStringList{"set", "vbias", "0.00001"} << QByteArray("PVB 1e-05\n");
    QTest::newRow("vbias blanks") << QStringList{"set", "vbias", " 12.5 "} << QByteArray("PVB 12.5\n");
    QTest::newRow("temp negative") << QStringList{"set", "temp", "-20"} << QByteArray("1:ST -20.0\n");
    QTest::newRow("temp bottom") << QStringList{"set", "temp", "-273,15"} << QByteArray("1:ST -273.15\n");
    QTest::newRow("temp after --") << QStringList{"set", "temp", "--", "-.5"} << QByteArray("1:ST -0.5\n");
    QTest::newRow("bias on") << QStringList{"bias", "on"} << QByteArray("PBE 1\n");
    QTest::newRow("bias off") << QStringList{"bias", "off"} << QByteArray("PBE 0\n");
    QTest::newRow("amps on") << QStringList{"amps", "on"} << QByteArray("PAE 1\n");
    QTest::newRow("darkmode off") << QStringList{"darkmode", "off"} << QByteArray("PDM 0\n");
    // This row serves two checks: options may follow the command, and --quiet must leave stderr
    // empty. The test body recognises it by that option.
    QTest::newRow("options after") << QStringList{"darkmode", "on", "--quiet"} << QByteArray("PDM 1\n");
}

void TestCli::commandsGoOutByteForByte()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, sent);
    sim::SimKit kit;
    // The port is named after the command here, before it elsewhere.
    const bool after = args.contains("--quiet");
    const Run run = evalkit(after ? args + QStringList{"--port", portOf(kit)} : QStringList{"--port", portOf(kit)} + args);
    // The whole byte stream is compared further down, so this code is checked first: a run that
    // failed early gives a clear failure here instead of a long difference in bytes.
    QCOMPARE(run.code, 0);
    // The command, then the status read back once: the simulated kit takes it at once.
    QCOMPARE(QByteArray::fromStdString(kit.receivedBytes()), "PV?\n1:v?\n" + sent + "PSQ?\n");
    // What was sent is reported on stderr. Standard output stays free for commands that print
    // data.
    QCOMPARE(run.out, QString());
    if (after)
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith("evalkit: sent " + QString(sent.trimmed()) + "; the kit reports ")
                     && run.err.count('\n') == 1,
                 qPrintable(run.err));
}

// A kit that ignores the command: its status keeps reporting what it did
// before. The run waits the confirmation time and ends with exit 5, naming
// what the kit still reports; --no-confirm sends and ends as before.
void TestCli::commandsConfirmedByReadBack_data()
{
    // Each row asks for something that differs from the fixed status set up in the test body,
    // since a request that matched it would look confirmed at once.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The three places are the command sent, what the kit goes on reporting and what was asked.
    // The 0.3 s is the confirmation time the test passes as 0,3.
    const QString ignored = "evalkit: the kit did not take %1: after 0.3 s it still reports %2 (asked: %3)";
    QTest::newRow("set vbias") << QStringList{"set", "vbias", "30"} << 5
                               << ignored.arg("PVB 30.0", "VBias set point 27.00 V", "VBias set point 30.00 V");
    QTest::newRow("set temp") << QStringList{"set", "temp", "10"} << 5
                              << ignored.arg("1:ST 10.0", "temperature set point -20.00 °C",
                                             "temperature set point 10.00 °C");
    QTest::newRow("bias off") << QStringList{"bias", "off"} << 5
                              << ignored.arg("PBE 0", "bias supply on", "bias supply off");
    QTest::newRow("amps off") << QStringList{"amps", "off"} << 5
                              << ignored.arg("PAE 0", "amplifier supply on", "amplifier supply off");
    QTest::newRow("darkmode on") << QStringList{"darkmode", "on"} << 5
                                 << ignored.arg("PDM 1", "DarkMode off", "DarkMode on");
    // The kit ignores this command too, but nobody looks: the exit code is 0 and the message says
    // that nothing was confirmed.
    QTest::newRow("--no-confirm") << QStringList{"set", "vbias", "30", "--no-confirm"} << 0
                                  << "evalkit: sent PVB 30.0 (not confirmed: --no-confirm)\n";
}

// Pins both replies of the simulator to constant text, so no command can show an effect in them.
// The fixed state is 27.00 V, both supplies on, DarkMode off and -20.00 °C, and the expected
// messages quote it.
void TestCli::commandsConfirmedByReadBack()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    sim::SimKit kit;
    kit.overrideReply(sim::Reply::StatusLine, "27.01; 27.00; 5.00; 5.00; -5.00; -5.00; Yes; Yes; No; No; No; No; No\n");
    kit.overrideReply(sim::Reply::TecLine, "TEC: OK: 25.00 C: 0 mA: Tset: -20.00 C\n");
    const Run run = evalkit(QStringList{"--port", portOf(kit)} + args + QStringList{"--confirm-timeout", "0,3"});
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.startsWith(message) && run.err.count('\n') == 1, qPrintable(run.err));
    const auto sent = kit.receivedTexts();
    // Both sides are true or false: the status is read back in the rows that end with 5 and not at
    // all with --no-confirm, where the code is 0. A new row with code 0 that does read back would
    // break this equation.
    QCOMPARE(std::count(sent.begin(), sent.end(), std::string("PSQ?")) > 0, code != 0);
}

// Checks the table for a reader and its cost on the port: two identifications and one status
// query, nothing more.
void TestCli::statusTable()
{
    sim::SimKit kit;
    kit.setSetpoints(28.5, -20);
    const Run run = evalkit({"status", "--port", portOf(kit)});
    QCOMPARE(run.code, 0);
    QCOMPARE(kit.receivedTexts(), (std::vector<std::string>{"PV?", "1:v?", "PSQ?"}));
    // Each quantity on its line with its unit; measured and set values in
    // aligned columns.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // The measured value is left open, as it need not equal the set point; only its form with two
    // decimals is required. The set value on the right is exact.
    const QRegularExpression vbias(R"(^VBias +\d+\.\d\d V +28\.50 V$)");
    QVERIFY2(lines.filter(vbias).size() == 1, qPrintable(run.out));
    QVERIFY(lines.filter(QRegularExpression(R"(^Temperature +-?\d+\.\d\d °C +-20\.00 °C$)")).size() == 1);
    QVERIFY(lines.filter(QRegularExpression(R"(^TEC current +-?\d+ mA$)")).size() == 1);
    QVERIFY(lines.contains(QRegularExpression("^Power board +firmware 3f9a2c7e$")));
    QVERIFY(lines.contains(QRegularExpression("^TEC controller +firmware b41d08e5$")));
    QVERIFY(lines.contains(QRegularExpression("^Bias supply +ON$")));
    QVERIFY(lines.contains(QRegularExpression("^TempOK +No$")));
    // Takes the place where the VBias set value starts and requires the VAmp- set value to start
    // at the same place. Both texts are five characters long, so equal starts mean aligned
    // columns. The search begins at character 20 so that a measured -5.00 V further left is not
    // found instead.
    const int column = int(lines.filter(vbias).first().indexOf("28.50"));
    QCOMPARE(int(lines.filter(QRegularExpression("^VAmp-")).first().indexOf("-5.00 V", 20)), column);
}

// Reads the object as a script would, by key and type. Numbers have to be JSON numbers and
// switches JSON booleans, not text.
void TestCli::statusJson()
{
    sim::SimKit kit;
    kit.setSetpoints(28.5, -20);
    kit.setAutoMode(true);
    const Run run = evalkit({"--port", portOf(kit), "status", "--json"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out.count('\n'), 1);
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The default of -1 shows up in the failure message when the key is missing. The set points
    // checked next are not zero, so there the usual default of 0 would fail as well.
    QCOMPARE(o.value("vbias_set_V").toDouble(-1), 28.5);
    QCOMPARE(o.value("temp_set_C").toDouble(), -20.0);
    QCOMPARE(o.value("vamp_minus_set_V").toDouble(), -5.0);
    // These four are measured values, so only their type is fixed and not the number.
    for (const char *key : {"vbias_V", "vamp_plus_V", "temp_C", "tec_current_mA"})
        QVERIFY2(o.value(key).isDouble(), key);
    QCOMPARE(o.value("bias_on"), QJsonValue(true));
    QCOMPARE(o.value("temp_ok"), QJsonValue(false));
    QCOMPARE(o.value("auto_mode"), QJsonValue(true));
    QCOMPARE(o.value("dark_mode"), QJsonValue(true)); // the kit reports DarkMode on in 'Auto'-mode
    QCOMPARE(o.value("power_firmware").toString(), QString("3f9a2c7e"));
    QCOMPARE(o.value("port").toString(), portOf(kit));
    QVERIFY(o.value("time_utc").toString().endsWith('Z'));
}

// The fault is a word the test body turns into a setting of the simulator; an empty one leaves the
// kit healthy. In the messages %1 stands for the port.
void TestCli::connectionFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such port") << "" << QStringList{"--port", "/dev/evalkit-none", "status"}
                                  << "Cannot open /dev/evalkit-none: the device does not exist";
    QTest::newRow("power board silent") << "silent" << QStringList{"status"}
                                        << "the power board did not identify itself (NIVOR-PWR); check that this is "
                                           "the kit's port (evalkit ports lists them); another program (a terminal "
                                           "program, a panel) may hold the port: close it";
    QTest::newRow("device floods the port") << "flood" << QStringList{"status"}
                                            << "the device on %1 keeps sending without being asked, which the kit "
                                               "never does; check with evalkit ports that this is the kit's port";
    QTest::newRow("status line cut") << "eleven" << QStringList{"status"}
                                     << "the status exchange on %1 failed: no usable status line";
    QTest::newRow("no kit with that serial") << "" << QStringList{"--sim", "--serial", "NI0000", "status"}
                                             << "no kit with USB serial number NI0000 found; ports seen: ";
    // The only row that is a mistake in the arguments, which is why the test body expects exit
    // code 2 for it and 1 for the others.
    QTest::newRow("port and sim") << "" << QStringList{"--sim", "--port", "/dev/null", "status"} << "excludes";
}

// The kit is put into its faulty state before evalkit starts, so the fault is there from the first
// exchange.
void TestCli::connectionFailures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    sim::SimKit kit;
    if (fault == "silent")
        kit.setSilent(sim::Board::Power, true);
    if (fault == "eleven")
        kit.setStatusFieldCount(11);
    if (fault == "flood")
        kit.flood("GARBAGE\n");
    // Rows that name a port or ask for the built-in simulator keep their arguments as they are;
    // the rest are pointed at this kit.
    if (!args.contains("--port") && !args.contains("--sim"))
        args = QStringList{"--port", portOf(kit)} + args;
    const Run run = evalkit(args);
    QCOMPARE(run.code, args.contains("--port") && args.contains("--sim") ? 2 : 1);
    QVERIFY2(run.err.startsWith("evalkit: ") && run.err.contains(QString(message).replace("%1", portOf(kit))), qPrintable(run.err));
    // A status line of the wrong shape is passed over, and said once, before
    // the exchange fails for want of one.
    if (fault == "eleven")
        QVERIFY2(run.err.startsWith("evalkit: passed over a line the kit sent out of turn (\""),
                 qPrintable(run.err));
    // Two lines for the cut status line, the notice and then the failure, and a single line for
    // the other faults.
    QCOMPARE(run.err.count('\n'), fault == "eleven" ? 2 : 1);
    QCOMPARE(run.out, QString());
}

// The set temperature decides whether the kit can get to TempOK. An empty time-out means that the
// option is not passed at all.
void TestCli::waitTempOk_data()
{
    QTest::addColumn<double>("setTemperature");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Already in the band: the kit reports TempOK once 5 s have passed there.
    QTest::newRow("reached") << 25.0 << "60" << false << 0 << "evalkit: TempOK after ";
    // TempOK needs 5 s within the band, so 1.5 s cannot be enough however fast the simulated kit
    // cools. The value is written with a comma and has to come back with a dot.
    QTest::newRow("time-out") << -20.0 << "1,5" << false << 3 << "evalkit: no TempOK within 1.5 s";
    QTest::newRow("hang-up") << 25.0 << "" << true << 4 << "evalkit: link lost on ";
}

// The very short thermal time constant takes the cooling out of the waiting time, so the run that
// succeeds lasts little longer than the kit's own 5 s.
void TestCli::waitTempOk()
{
    QFETCH(double, setTemperature);
    QFETCH(QString, timeout);
    QFETCH(bool, hangUp);
    QFETCH(int, code);
    QFETCH(QString, message);
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.05);
    kit.setSetpoints(28, setTemperature);
    // The link drops on the first status query, that is after the identification went through. The
    // result has to be exit 4 for a lost link and not 1 for a failed connection.
    if (hangUp)
        kit.hangUpOnCommand("PSQ?");
    QStringList args{"--port", portOf(kit), "wait", "tempok"};
    if (!timeout.isEmpty())
        args += {"--timeout", timeout};
    const Run run = evalkit(args);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // Not a terminal: plain lines, no carriage returns.
    QVERIFY(!run.err.contains('\r'));
    QCOMPARE(run.out, QString());
    const auto sent = kit.receivedTexts();
    // The first two lines are the identification queries. Everything after them must be status
    // queries, because waiting may look at the kit but not change it.
    QVERIFY(std::all_of(sent.begin() + 2, sent.end(), [](const std::string &s) { return s == "PSQ?"; }));
}

// In a locale with a decimal comma, a number printed through the C library would add a field to
// its row. The test gives evalkit such a locale and reads the file back with parseLog(), which
// would report the extra field.
void TestCli::logParsesBackInAGermanLocale()
{
    // The locale is built into a folder of the test's own, so the check does
    // not depend on the machine having generated it.
    QTemporaryDir dir;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", dir.filePath("de_DE.UTF-8")});
    localedef.waitForFinished(60000);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the C library at the freshly built locale, and LC_ALL then selects it over any other
    // locale setting the machine has.
    env.insert("LOCPATH", dir.path());
    env.insert("LC_ALL", "de_DE.UTF-8");
    QProcess printf;
    printf.setProcessEnvironment(env);
    // The program in /usr/bin and not the shell's built-in: a separate process with the same
    // environment shows whether the locale really takes effect. It prints 1,5 when it does.
    printf.start("/usr/bin/printf", {"%.1f", "1.5"});
    printf.waitForFinished();
    const bool german = printf.readAllStandardOutput() == "1,5";
    // Only a warning, because the checks below are still worth running in another locale. A
    // machine without localedef therefore passes, with this line in its output as the sign that
    // less was tested.
    if (!german)
        qWarning("de_DE.UTF-8 could not be built here (localedef missing?): the log is checked in the C locale");

    sim::SimKit kit;
    kit.setSetpoints(28.5, -20);
    const QString path = dir.filePath("run.csv");
    const Run run = evalkit({"--port", portOf(kit), "log", path, "--interval", "0,1", "--duration", "1"}, env);
    QCOMPARE(run.code, 0);
    const ParsedLog log = parseLog(readFile(path));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.header, LOG_COLUMNS);
    // At 0.1 s over 1 s there can be about ten rows. The lower limit is loose so that a slow
    // machine still passes, while two rows are needed for the comparison of times that follows.
    QVERIFY2(log.rows.size() >= 2 && log.rows.size() <= 10, qPrintable(QString::number(log.rows.size())));
    for (int i = 1; i < log.rows.size(); ++i)
        QVERIFY(log.rows[i][0] > log.rows[i - 1][0]); // a tenth of a second apart
    QCOMPARE(log.rows.last()[2], QString("28.50"));
    QCOMPARE(log.rows.last()[14], QString("-20.00"));
    QCOMPARE(log.comments.value(0), QString("# evalkit 1.0a"));
    QVERIFY(log.comments.contains("# port: " + portOf(kit)));
    QVERIFY(log.comments.contains("# power_firmware: 3f9a2c7e"));
    QVERIFY(log.comments.contains("# tec_firmware: b41d08e5"));
    QVERIFY(log.comments.filter(QRegularExpression(R"(^# started_utc: \d{4}-.*Z$)")).size() == 1);
    // The whole of stderr, so any warning would fail here. The number of rows comes from the
    // parsed file, which ties the message to what was really written.
    QCOMPARE(run.err, QString("evalkit: %1 rows in %2\n").arg(log.rows.size()).arg(path));
}

// SIGKILL gives evalkit no chance to finish its file. With an interval of 0 rows are written
// without a pause, which makes it likely that the kill falls close to a write.
void TestCli::logCutByKillStillParses()
{
    sim::SimKit kit;
    QTemporaryDir dir;
    const QString path = dir.filePath("killed.csv");
    QProcess process;
    startEvalkit(process, {"--port", portOf(kit), "log", path, "--interval", "0"});
    QVERIFY(QTest::qWaitFor([&] { return rowsIn(path) >= 50; }, 30000));
    ::kill(pid_t(process.processId()), SIGKILL);
    QVERIFY(process.waitForFinished(10000));
    const ParsedLog log = parseLog(readFile(path));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.header, LOG_COLUMNS);
    // The rows seen before the kill must still be there; at most the line in progress is lost.
    QVERIFY(log.rows.size() >= 50);
}

// In the messages %1 is the number of rows and %2 the port. The three stop signals share one exit
// code, while a lost link and a silent kit both end with 4 but say different things.
void TestCli::logEnds_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("SIGINT") << "SIGINT" << 130 << "evalkit: %1 rows in ";
    QTest::newRow("SIGTERM") << "SIGTERM" << 130 << "evalkit: %1 rows in ";
    QTest::newRow("SIGHUP") << "SIGHUP" << 130 << "evalkit: %1 rows in ";
    QTest::newRow("hang-up") << "hang-up" << 4 << "evalkit: link lost on ";
    // The kit stops answering: no row for longer than --max-gap.
    QTest::newRow("kit falls silent") << "silent" << 4
                                      << "evalkit: the kit on %2 gave no usable status for 2.0 s (--max-gap); "
                                         "%1 rows in ";
}

// Lets the log get going, brings about the ending named in the row and then compares the message
// with the file. The signals, the hang-up and the silence come after the third row, so they do not
// hit the connection phase.
void TestCli::logEnds()
{
    QFETCH(QString, ending);
    QFETCH(int, code);
    QFETCH(QString, message);
    sim::SimKit kit;
    QTemporaryDir dir;
    const QString path = dir.filePath("ended.csv");
    QProcess process;
    // The gap of 2 s has to be well below the duration of 30 s. Otherwise the silent kit would be
    // ended by the duration, with another exit code.
    startEvalkit(process, {"--port", portOf(kit), "log", path, "--interval", "0,05", "--max-gap", "2", "--duration", "30"});
    QVERIFY(QTest::qWaitFor([&] { return rowsIn(path) >= 3; }, 30000));
    if (ending == "hang-up")
        kit.hangUp();
    else if (ending == "silent")
        kit.setSilent(sim::Board::Power, true);
    else
        ::kill(pid_t(process.processId()), ending == "SIGINT" ? SIGINT : ending == "SIGTERM" ? SIGTERM : SIGHUP);
    const Run run = finish(process, 60000);
    QCOMPARE(run.code, code);
    const ParsedLog log = parseLog(readFile(path));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    // Stricter than after a SIGKILL: here evalkit ends by itself, so the last row must be complete
    // too.
    QVERIFY(readFile(path).endsWith('\n'));
    QVERIFY2(run.err.contains(QString(message).replace("%1", QString::number(log.rows.size())).replace("%2", portOf(kit))),
             qPrintable(run.err));
    if (ending == "silent") // each missed exchange noted once before the end
        QVERIFY2(run.err.contains("a status exchange failed (no usable status line); no row written"),
                 qPrintable(run.err));
}

void TestCli::waitEndsOnStopSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP);
}

// The wait has no time-out, so only the signal can end it in time. All three signals have to give
// 130.
void TestCli::waitEndsOnStopSignals()
{
    QFETCH(int, signal);
    sim::SimKit kit;
    QProcess process;
    startEvalkit(process, {"--port", portOf(kit), "wait", "tempok"});
    // A status query as the last line received shows that the identification is over and the
    // waiting has begun. A signal sent sooner would test the start of the program instead.
    QVERIFY(kit.waitUntil([](const auto &lines) { return !lines.empty() && lines.back().text == "PSQ?"; },
                          std::chrono::seconds(30)));
    ::kill(pid_t(process.processId()), signal);
    const Run run = finish(process, 30000);
    QCOMPARE(run.code, 130);
}

// The longest time accepted works as a time, neither wrapping nor ending at once.
void TestCli::largestTimesAccepted()
{
    sim::SimKit kit;
    QTemporaryDir dir;
    const QString path = dir.filePath("one.csv");
    // 1e9 s is 1e12 ms, far beyond a 32-bit number, where the limit is about 2.1e9. The first row
    // is due at once and the second in 1e9 s, so the 0.5 s duration leaves exactly one. A wrapped
    // interval would give more rows, a wrapped gap an early end.
    const Run run = evalkit({"--port", portOf(kit), "log", path, "--interval", "1e9", "--duration", "0.5",
                             "--max-gap", "1e9"});
    QCOMPARE(run.code, 0);
    QCOMPARE(parseLog(readFile(path)).rows.size(), 1);

    kit.setThermalTimeConstant(0.05);
    kit.setSetpoints(28, 25); // already in the band: TempOK after 5 s there
    // Succeeds after the kit's 5 s. A time-out that had wrapped would end the wait early with exit
    // 3.
    const Run wait = evalkit({"--port", portOf(kit), "wait", "tempok", "--timeout", "1000000000"});
    QCOMPARE(wait.code, 0);

    // The sweep takes the same longest time-out as every other command.
    const Run dryRun = evalkit({"--port", portOf(kit), "sweep", "vbias", "26", "27", "0.5", "--dry-run",
                                "--confirm-timeout", "1000000000"});
    QVERIFY2(dryRun.code == 0, qPrintable(dryRun.err));
}

// Output that cannot be written is an error (exit 1, one line), as in GNU
// tools; with stdout closed nothing lands in a descriptor the program opened.
void TestCli::stdoutFailures_data()
{
    // The two rows for log use -q, so that the expected error is the only text on stderr and can
    // be compared whole.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutTo"); // "full" or "closed"
    QTest::addColumn<QString>("message");
    const QString full = "evalkit: writing to standard output failed: No space left on device\n";
    const QString closed = "evalkit: standard output is closed; nothing could be printed\n";
    QTest::newRow("status --json > /dev/full") << QStringList{"status", "--json"} << "full" << full;
    QTest::newRow("status >&-") << QStringList{"status", "--json"} << "closed" << closed;
    QTest::newRow("ports > /dev/full") << QStringList{"--sim", "ports"} << "full" << full;
    QTest::newRow("--help >&-") << QStringList{"--help"} << "closed" << closed;
    QTest::newRow("log - > /dev/full") << QStringList{"-q", "log", "-", "--duration", "5"} << "full" << full;
    QTest::newRow("log - --format jsonl >&-") << QStringList{"-q", "log", "-", "--format", "jsonl"} << "closed"
                                              << closed;
}

// Sets up the broken output before the program starts. /dev/full accepts being opened and fails on
// writing, so that error appears only when output is really pushed out.
void TestCli::stdoutFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutTo);
    QFETCH(QString, message);
    sim::SimKit kit;
    QProcess process;
    if (stdoutTo == "full")
        process.setStandardOutputFile("/dev/full");
    else
        process.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
    // Help and the simulator rows need no port; --sim together with --port would be refused for
    // that reason alone.
    startEvalkit(process, args.contains("--sim") || args.contains("--help") ? args : QStringList{"--port", portOf(kit)} + args);
    const Run run = finish(process, 30000);
    QCOMPARE(run.code, 1);
    QCOMPARE(run.err, message);
}

// A reader that goes away (| head) ends the log quietly: SIGPIPE's own end
// (status 141) or exit 0, and nothing on stderr.
void TestCli::readerGoneEndsQuietly()
{
    // The shell gets the program as $0 and its arguments as $@, which avoids quoting paths. Exit
    // status and stderr go to files inside the braces, because the pipe belongs to the log and the
    // shell itself would report only how head ended.
    sim::SimKit kit;
    QTemporaryDir dir;
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start("sh", {"-c", "{ \"$0\" \"$@\" 2> err; echo $? > status; } | head -n 3", EVALKIT_PATH, "--port",
                       portOf(kit), "log", "-", "--interval", "0"});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.readAllStandardOutput().count('\n'), 3);
    // 141 is 128 plus 13, the number of SIGPIPE, as a shell reports a process that died from it.
    const QByteArray status = readFile(dir.filePath("status")).trimmed();
    QVERIFY2(status == "141" || status == "0", status.constData());
    QCOMPARE(readFile(dir.filePath("err")), QByteArray());
}

// A full disk (here a file size limit, which fails a write the same way)
// ends the log with exit 1, and the file keeps only whole rows.
void TestCli::logDiskFull()
{
    sim::SimKit kit;
    QTemporaryDir dir;
    const QString path = dir.filePath("full.csv");
    QProcess process;
    // Runs in the child before evalkit is started, and both settings survive the start. The limit
    // is 6000 bytes; with SIGXFSZ ignored, the write that would pass it fails with "File too
    // large" instead of killing the process.
    process.setChildProcessModifier([] {
        const rlimit limit{6000, 6000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
    });
    startEvalkit(process, {"--port", portOf(kit), "log", path, "--interval", "0", "--duration", "60"});
    const Run run = finish(process, 60000);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.startsWith("evalkit: writing " + path + " failed: File too large; it ends with its last whole row")
                 && run.err.count('\n') == 1,
             qPrintable(run.err));
    const QByteArray bytes = readFile(path);
    // The write that hit the limit may have put part of a row into the file. Ending in a line feed
    // shows that this part was taken off again.
    QVERIFY(bytes.endsWith('\n'));
    const ParsedLog log = parseLog(bytes);
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QVERIFY(log.rows.size() > 10);
    // The number in the message must be the number of rows that can be read back, not the number
    // evalkit tried to write.
    QVERIFY(run.err.contains("(" + QString::number(log.rows.size()) + " rows)"));
}

// log - writes the file's text to stdout, row by row; --format jsonl one
// JSON object a row with the keys of status --json.
void TestCli::logStreams()
{
    sim::SimKit kit;
    kit.setSetpoints(28.5, -20);
    // Rows are due at 0, 0.1, 0.2 and 0.3 s, and the run ends at 0.35 s, so there are four. Ending
    // halfway between two rows keeps the count from hanging on a few milliseconds.
    const Run csv = evalkit({"--port", portOf(kit), "log", "-", "--interval", "0.1", "--duration", "0.35"});
    QCOMPARE(csv.code, 0);
    const ParsedLog log = parseLog(csv.out.toUtf8());
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.header, LOG_COLUMNS);
    QCOMPARE(log.rows.size(), 4);
    QCOMPARE(csv.err, QString("evalkit: 4 rows written to standard output\n"));

    QTemporaryDir dir;
    // The same checks for standard output and for a file, since both must carry the same lines. A
    // duration of 0.25 s allows rows at 0, 0.1 and 0.2 s, hence three.
    for (const QString &target : {QString("-"), dir.filePath("run.jsonl")}) {
        const Run json = evalkit({"--port", portOf(kit), "-q", "log", target, "--format", "jsonl", "--interval", "0.1",
                                  "--duration", "0.25"});
        QCOMPARE(json.code, 0);
        const QByteArray text = target == "-" ? json.out.toUtf8() : readFile(target);
        // The final line feed is trimmed first, as it would otherwise give an empty fourth piece.
        const QList<QByteArray> lines = text.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray &line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QCOMPARE(o.value("vbias_set_V").toDouble(), 28.5);
            QCOMPARE(o.value("bias_on"), QJsonValue(true));
            QVERIFY(o.value("time_utc").toString().endsWith('Z'));
            QCOMPARE(o.value("port").toString(), portOf(kit));
        }
    }
}

// evalkit off: down to 0 V no faster than --max-rate, then the bias supply
// off, each confirmed; a kit that does not follow, or a Ctrl-C, is reported
// with where the set point was left.
void TestCli::offReachesTheSafeState_data()
{
    // The test body turns the word into the kit's behaviour or a signal. The kit starts at 6.0 V,
    // and at 8 V/s a step is 2 V, which gives the set points 4.0, 2.0 and 0.0 of the good case.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<double>>("setPoints"); // the PVB the kit receives; empty: not compared
    QTest::newRow("ramp and switch") << "" << 0
                                     << "evalkit: bias set point 0.0 V and bias supply off, as the kit reports (the "
                                        "set point was 6.0 V)\n"
                                     << QList<double>{4.0, 2.0, 0.0};
    // One set point and no more: a first step that shows no effect must not be followed by a
    // second.
    QTest::newRow("kit keeps its set point") << "ignores" << 5
                                             << "evalkit: the kit did not take PVB 4.0: after 0.5 s it still reports "
                                                "VBias set point 6.00 V"
                                             << QList<double>{4.0};
    // It takes the first step and not the second: the ramp ends there, and
    // nothing further goes out.
    QTest::newRow("kit stops following mid-ramp") << "refuses after 1" << 5
                                                  << "evalkit: the kit did not take PVB 2.0: after 0.5 s it still "
                                                     "reports VBias set point 4.00 V"
                                                  << QList<double>{4.0, 2.0};
    // Where the signal lands is a matter of timing, so neither the set points nor the voltage in
    // the message are fixed.
    QTest::newRow("Ctrl-C mid-ramp") << "SIGINT" << 130 << "evalkit: interrupted; the bias set point was left at "
                                     << QList<double>{};
}

// Runs the way down once per fault and judges it from the lines the kit received: the rate, the
// read-back after each step and whether the supply was switched.
void TestCli::offReachesTheSafeState()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QList<double>, setPoints);
    sim::SimKit kit;
    kit.setSetpoints(6, -20);
    if (fault == "ignores") {
        kit.overrideReply(sim::Reply::StatusLine, "6.00; 6.00; 5.00; 5.00; -5.00; -5.00; Yes; Yes; No; No; No; No; No\n");
        kit.overrideReply(sim::Reply::TecLine, "TEC: OK: 25.00 C: 0 mA: Tset: -20.00 C\n");
    } else if (fault == "refuses after 1") {
        kit.refuseCommands("PVB", 1);
    }
    QProcess process;
    // The slower rate for the signal gives steps of 0.5 V, so 5.0 V is the second of a dozen and
    // plenty of the ramp is left when SIGINT arrives.
    const double rate = fault == "SIGINT" ? 2 : 8;
    startEvalkit(process, {"--port", portOf(kit), "off", "--max-rate", QString::number(rate), "--confirm-timeout", "0.5"});
    if (fault == "SIGINT") {
        QVERIFY(kit.waitUntil([](const auto &lines) { return !lines.empty() && lines.back().text == "PVB 5.0"; },
                              std::chrono::seconds(30)));
        ::kill(pid_t(process.processId()), SIGINT);
    }
    const Run run = finish(process, 60000);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.startsWith(message) && run.err.count('\n') == 1, qPrintable(run.err));
    const auto sentPoints = biasSetPoints(kit);
    QVERIFY(!sentPoints.empty());
    // Has to mirror what the kit was told above. Without it the check would take 2.0 V as held,
    // although the kit stayed at 4.0 V.
    const auto refusal = fault == "refuses after 1" ? std::optional<Refusal>({"PVB", 1}) : std::nullopt;
    const QString problem = rateProblem(sentPoints, 6.0, rate, refusal);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (!setPoints.isEmpty()) {
        QList<double> volts;
        for (const auto &point : sentPoints)
            volts.append(point.volts);
        QCOMPARE(volts, setPoints);
    }
    if (fault != "SIGINT") { // a Ctrl-C may cut the last read-back short
        const QString unconfirmed = unconfirmedSetPoint(kit.receivedTexts());
        QVERIFY2(unconfirmed.isEmpty(), qPrintable(unconfirmed));
    }
    const auto sent = kit.receivedTexts();
    const bool switchedOff = std::find(sent.begin(), sent.end(), "PBE 0") != sent.end();
    // The supply is switched off only after the ramp has arrived at 0 V. In the failing rows PBE 0
    // must not go out, since it would cut the bias while the set point is still up.
    QCOMPARE(switchedOff, fault == "");
    if (fault == "") {
        QCOMPARE(kit.state().biasOn, false);
        QCOMPARE(kit.state().vbiasSet, 0.0);
    }
}

// set vbias --max-rate: from the kit's set point through the one ramp, each
// step confirmed; a kit that stops following ends it there with exit 5.
void TestCli::setVBiasRamps_data()
{
    // The kit starts at 28 V in both rows and is asked for 29.2 V at 2 V/s. Steps of 0.5 V give
    // 28.5 and 29.0, and the last one is the remaining 0.2 V.
    QTest::addColumn<int>("refuseAfter"); // -1: the kit takes every set point
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<double>>("setPoints");
    QTest::addColumn<double>("setPointAfter");
    QTest::newRow("up") << -1 << 0
                        << "evalkit: the kit reports the VBias set point 29.2 V (ramped from 28.0 V at no more than "
                           "2.0 V/s)\n"
                        << QList<double>{28.5, 29.0, 29.2} << 29.2;
    // The kit takes 28.5 and refuses 29.0. No third set point may follow, and the message has to
    // name the step that failed, the goal and the start.
    QTest::newRow("kit stops following") << 1 << 5
                                         << "evalkit: the kit did not take PVB 29.0: after 0.5 s it still reports "
                                            "VBias set point 28.50 V (asked: VBias set point 29.00 V); the ramp to "
                                            "29.2 V stopped there (it was 28.0 V)\n"
                                         << QList<double>{28.5, 29.0} << 28.5;
}

// Compares stderr as a whole, the list of set points, the read-backs and the value the kit holds
// at the end, so the text shown to the user and the state of the kit cannot drift apart.
void TestCli::setVBiasRamps()
{
    QFETCH(int, refuseAfter);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QList<double>, setPoints);
    QFETCH(double, setPointAfter);
    sim::SimKit kit;
    kit.setSetpoints(28, -20);
    if (refuseAfter >= 0)
        kit.refuseCommands("PVB", refuseAfter);
    const Run run = evalkit({"--port", portOf(kit), "set", "vbias", "29.2", "--max-rate", "2", "--confirm-timeout",
                             "0.5"});
    QCOMPARE(run.code, code);
    QCOMPARE(run.err, message);
    const auto sent = biasSetPoints(kit);
    QList<double> volts;
    for (const auto &point : sent)
        volts.append(point.volts);
    QCOMPARE(volts, setPoints);
    const auto refusal = refuseAfter >= 0 ? std::optional<Refusal>({"PVB", refuseAfter}) : std::nullopt;
    const QString problem = rateProblem(sent, 28.0, 2.0, refusal);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString unconfirmed = unconfirmedSetPoint(kit.receivedTexts());
    QVERIFY2(unconfirmed.isEmpty(), qPrintable(unconfirmed));
    // The value at the kit itself: the goal after a full ramp, or the last step it took when it
    // stopped following.
    QCOMPARE(kit.state().vbiasSet, setPointAfter);
}

// status --watch into a pipe: one line per reading (a JSON object with
// --json) until a stop signal.
void TestCli::statusWatchLines_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("lines") << false;
    QTest::newRow("JSON lines") << true;
}

void TestCli::statusWatchLines()
{
    QFETCH(bool, json);
    sim::SimKit kit;
    kit.setSetpoints(28.5, -20);
    QProcess process;
    startEvalkit(process, QStringList{"--port", portOf(kit), "status", "--watch", "--interval", "0.1"}
                              + (json ? QStringList{"--json"} : QStringList{}));
    // Only peeks at the output, so that finish() still has all of it to collect. Three line feeds
    // mean three complete readings before the signal.
    QVERIFY(QTest::qWaitFor([&] { return process.bytesAvailable() > 0 && process.peek(1 << 16).count('\n') >= 3; },
                            30000));
    ::kill(pid_t(process.processId()), SIGTERM);
    const Run run = finish(process, 30000);
    QCOMPARE(run.code, 130);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    // Only the start of the line is fixed, the time and the VBias reading. The rest may change
    // without touching this test.
    static const QRegularExpression line(R"(^\d{4}-\d\d-\d\dT[0-9:.]+Z  VBias [0-9.]+ V, temperature )");
    for (const QString &text : lines) {
        if (json)
            QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object().value("vbias_set_V").toDouble(), 28.5);
        else
            QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
    }
}

// --capture: the points whose command printed nothing usable are counted
// in the final message.
void TestCli::sweepCountsPointsWithoutCapture()
{
    // Three points at 5.0, 5.5 and 6.0 V. The command prints 42 at point 1 and words at the two
    // others, so all three rows are written and two are counted as having no value.
    sim::SimKit kit;
    kit.setSetpoints(5, -20);
    QTemporaryDir dir;
    const QString csv = dir.filePath("sweep.csv");
    const Run run = evalkit({"--port", portOf(kit), "sweep", "vbias", "5", "6", "0.5", "--settle-tol", "0.05",
                             "--hold", "0.2", "--max-rate", "2", "--capture", "--csv", csv, "--", "sh", "-c",
                             "if [ \"$EVALKIT_POINT\" = 1 ]; then echo 42; else echo no value; fi"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, "evalkit: 3 of 3 points written; bias set point restored to 5.0 V; 3 rows in " + csv
                          + "; 2 points without a captured value (see capture_note)\n");
}

// The complete good case of a sweep: message, header, rows, the command's environment and the way
// back, each compared with the others. The command appends to a file of its own, which gives a
// second record of the points, independent of the CSV.
void TestCli::sweepSettles()
{
    sim::SimKit kit;
    kit.setSetpoints(5, -20); // the measured VBias starts at 5 V: the first point is there already
    QTemporaryDir dir;
    const QString csv = dir.filePath("sweep.csv"), points = dir.filePath("points.txt");
    // The arguments after the script are $0 and $1 for sh, so "sh" is only a name and the points
    // file arrives as $1, without its path being pasted into the script.
    const Run run = evalkit({"--port", portOf(kit), "sweep", "vbias", "5", "6", "0,5", "--settle-tol", "0.05",
                             "--hold", "0.2", "--max-rate", "1", "--csv", csv, "--", "sh", "-c",
                             "echo \"$EVALKIT_POINT $EVALKIT_VBIAS $EVALKIT_TEMP\" >> \"$1\"", "sh", points});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, "evalkit: 3 of 3 points written; bias set point restored to 5.0 V; 3 rows in " + csv + "\n");
    QCOMPARE(run.out, QString());

    const ParsedLog log = parseLog(readFile(csv));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.header, sweepColumns());
    QVERIFY(log.comments.contains("# port: " + portOf(kit)));
    QVERIFY(log.comments.filter(QRegularExpression(R"(^# sweep: vbias 5.0 to 6.0 step 0.5 V, settle_tol 0.05 V, )"
                                                   R"(hold 0.2 s, max_rate 1.0 V/s, settle_timeout 60.0 s$)")).size() == 1);
    QCOMPARE(log.rows.size(), 3);
    const QStringList commandLines = QString::fromUtf8(readFile(points)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(commandLines.size(), 3);
    // Looked up by name, since the sweep's own columns push the measured ones away from their
    // places in a plain log.
    const int measured = int(sweepColumns().indexOf("vbias_V")), temp = int(sweepColumns().indexOf("temp_C"));
    for (int i = 0; i < 3; ++i) {
        const QStringList &row = log.rows[i];
        QCOMPARE(row[1], QString::number(i));
        QCOMPARE(row[2], QStringList({"5.0", "5.5", "6.0"})[i]);
        QCOMPARE(row.last(), QString("0"));
        // The row is written after settling, so the measured voltage must lie within the
        // --settle-tol of 0.05 V. A row taken during the ramp would fail.
        QVERIFY2(std::abs(row[measured].toDouble() - row[2].toDouble()) <= 0.05, qPrintable(row.join(',')));
        // The command saw the point it ran at, and the temperature of the row.
        const QStringList seen = commandLines[i].split(' ');
        QCOMPARE(seen.mid(0, 2), (QStringList{row[1], row[2]}));
        // Compared as numbers, so the command may be given the temperature with another number of
        // decimals than the row.
        QCOMPARE(seen.value(2).toDouble(), row[temp].toDouble());
    }

    const auto setPoints = biasSetPoints(kit);
    // From 5 V to 6 V in steps of at most 0.25 V takes four set points alone, and the way back
    // adds more. Fewer would mean that the sweep jumped.
    QVERIFY(setPoints.size() >= 4);
    QCOMPARE(setPoints.back().volts, 5.0);
    const QString problem = rateProblem(setPoints, 5.0, 1.0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Each row names an ending, the exit code and what must be left behind. The last column says
// whether the set point is back at 5.0 V, and the test body compares it both ways: it must not be
// back when the row says false.
void TestCli::sweepEnds_data()
{
    QTest::addColumn<QStringList>("sweep");  // FROM TO STEP and options
    QTest::addColumn<QStringList>("command"); // after --
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("status"); // the command's, in the last row
    QTest::addColumn<bool>("restored");
    const QStringList small{"5", "6", "0.5", "--max-rate", "1"};
    // At 0.4 V/s the way from 5 V to 6 V takes about 2.5 s, which leaves time to press Ctrl-C at
    // 5.5 V, in the middle of it.
    const QStringList slow{"5", "6", "1", "--max-rate", "0.4"};
    const QStringList fine{"true"};
    // %1: the file the command touches once it is running at point 1.
    const QStringList failsAtOne{"sh", "-c", "test \"$EVALKIT_POINT\" != 1"};
    // Touching the file tells the test that the command is running. The exec makes sleep take the
    // place of the shell, so the signal hits the process that is doing the waiting.
    const QStringList hangsAtOne{"sh", "-c", "if [ \"$EVALKIT_POINT\" = 1 ]; then touch \"$1\"; exec sleep 60; fi",
                                 "sh", "%1"};
    // The point whose command failed keeps its row, with status 1 in it, so there are two rows
    // although the sweep stopped at the second point.
    QTest::newRow("command fails") << small << failsAtOne << "" << 1
                                   << "evalkit: the command failed with exit status 1 at point 1 (5.5 V), so the "
                                      "sweep stopped; bias set point restored to 5.0 V; 2 rows in "
                                   << 2 << "1" << true;
    // Ctrl-C at a terminal goes to the whole process group, the command too.
    QTest::newRow("Ctrl-C while ramping") << slow << fine << "Ctrl-C at PVB 5.5" << 130
                                          << "evalkit: interrupted while the bias set point was at 5." << 1 << "0" << true;
    // The command runs in a process group of its own: Ctrl-C at the terminal
    // reaches evalkit alone, which ends the command with SIGTERM.
    QTest::newRow("Ctrl-C during the command") << small << hangsAtOne << "Ctrl-C once the command runs" << 130
                                               << "evalkit: interrupted while the command ran at point 1 (5.5 V); "
                                                  "bias set point restored to 5.0 V; 2 rows in "
                                               << 2 << "143" << true;
    // The first Ctrl-C starts the way back and the second gives it up. The set point then stays at
    // some voltage in between, which the test body reads from the message.
    QTest::newRow("Ctrl-C twice") << slow << fine << "Ctrl-C at PVB 5.5, again while restoring" << 130
                                  << "evalkit: interrupted while the bias set point was at 5." << 1 << "0" << false;
    // The link goes down on the command for 5.5 V itself. Nothing more can be sent, so the message
    // can only name the last value sent and the one before the sweep.
    QTest::newRow("hang-up") << small << fine << "hang-up at PVB 5.5" << 4
                             << "evalkit: link to the kit lost while setting 5.5 V; the bias set point could not be "
                                "restored: the last one sent was 5.5 V (5.0 V before the sweep); 1 row in "
                             << 1 << "0" << false;
}

// Starts the sweep as a job of its own, waits for the moment the row names, interrupts it there
// and then checks message, file and set points against each other.
void TestCli::sweepEnds()
{
    QFETCH(QStringList, sweep);
    QFETCH(QStringList, command);
    QFETCH(QString, ending);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, rows);
    QFETCH(QString, status);
    QFETCH(bool, restored);
    sim::SimKit kit;
    kit.setSetpoints(5, -20);
    if (ending.startsWith("hang-up"))
        kit.hangUpOnCommand("PVB 5.5");
    QTemporaryDir dir;
    const QString csv = dir.filePath("sweep.csv"), running = dir.filePath("running");
    // Puts in the path of the marker file; the rows without the placeholder are left as they are.
    command.replaceInStrings("%1", running);
    QProcess process;
    // A group of its own, as a shell's job: Ctrl-C goes to the group.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    startEvalkit(process, QStringList{"--port", portOf(kit), "sweep", "vbias"} + sweep
                              + QStringList{"--settle-tol", "0.05", "--hold", "0.2", "--csv", csv, "--"} + command);
    // A negative process number addresses the whole group, as a terminal does. It works because
    // the child made itself the leader of a new group, whose number is its own process number, and
    // it keeps the signal away from the test program.
    const auto ctrlC = [&process] { ::kill(-pid_t(process.processId()), SIGINT); };
    const auto received = [&kit](const std::function<bool(const std::vector<sim::ReceivedLine> &)> &what) {
        return kit.waitUntil(what, std::chrono::seconds(30));
    };
    // Builds a condition that holds once the given line has been received at any time, so it
    // cannot be missed if more lines arrive before the check runs.
    const auto has = [](const char *text) {
        return [text](const std::vector<sim::ReceivedLine> &lines) {
            return std::any_of(lines.begin(), lines.end(), [text](const auto &l) { return l.text == text; });
        };
    };
    if (ending.startsWith("Ctrl-C at PVB 5.5")) {
        QVERIFY(received(has("PVB 5.5")));
        ctrlC();
    } else if (ending == "Ctrl-C once the command runs") {
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(running); }, 30000));
        ctrlC();
    }
    // Applies on top of the first branch above, because that row's text starts like the single
    // Ctrl-C. The second signal waits until the set point has dropped; sent sooner, it might
    // arrive before the restoring has begun.
    if (ending.endsWith("again while restoring")) {
        // The first set point on the way back down.
        QVERIFY(received(biasSetPointFell));
        ctrlC();
    }
    const Run run = finish(process, 60000);
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.startsWith(message) && run.err.endsWith(csv + "\n") && run.err.count('\n') == 1,
             qPrintable(run.err));

    const ParsedLog log = parseLog(readFile(csv));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), rows);
    QCOMPARE(log.rows.last().last(), status);

    const auto setPoints = biasSetPoints(kit);
    QVERIFY(!setPoints.empty());
    QCOMPARE(setPoints.back().volts == 5.0, restored);
    // Takes the rate out of the row's own arguments, the word after --max-rate, so the check
    // cannot disagree with what evalkit was told. The way back is held to the same limit.
    const QString problem = rateProblem(setPoints, 5.0, sweep.value(sweep.indexOf("--max-rate") + 1).toDouble());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (ending.endsWith("again while restoring")) { // the message names where the set point was left
        const auto left = QRegularExpression(R"(; interrupted twice, so the bias set point was not restored: the last )"
                                             R"(one sent was ([0-9.]+) V \(5.0 V before the sweep\))").match(run.err);
        QVERIFY2(left.hasMatch() && left.captured(1).toDouble() == setPoints.back().volts, qPrintable(run.err));
    }
}

// Closing the terminal (SIGHUP) ends a sweep as Ctrl-C and SIGTERM do: the
// point in hand ends, the command's whole process group with it, and the
// bias set point goes back at the rate limit.
void TestCli::sweepStopSignals_data()
{
    // Three signals in three phases give nine rows, and the repeated SIGHUP is the tenth. In
    // contrast to Ctrl-C twice, it must still end with the set point restored.
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("times");

    for (const auto &[name, signal] : {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
        for (const char *phase : {"ramp", "hold", "command"})
            QTest::addRow("%s during the %s", name, phase) << signal << QString(phase) << 1;
    }
    // A closing terminal sends SIGHUP twice (the kernel to the foreground
    // group, the shell to its job): that is no second Ctrl-C.
    QTest::newRow("SIGHUP twice during the ramp") << int(SIGHUP) << "ramp" << 2;
}

// The phase decides the arguments, the expected message and the moment to send the signal. All
// rows must end with 130 and with the kit back at 5.0 V.
void TestCli::sweepStopSignals()
{
    QFETCH(int, signal);
    QFETCH(QString, phase);
    QFETCH(int, times);
    sim::SimKit kit;
    kit.setSetpoints(5, -20);
    QTemporaryDir dir;
    const QString csv = dir.filePath("sweep.csv"), running = dir.filePath("running");
    QStringList args{"--port", portOf(kit), "sweep", "vbias"};
    QString message;
    if (phase == "ramp") {
        // Three volts at 0.4 V/s take 7.5 s, and the signal is sent at 5.5 V, long before the ramp
        // is over.
        args << "5" << "8" << "3" << "--max-rate" << "0.4" << "--hold" << "0.2";
        message = "evalkit: interrupted while the bias set point was at 5.";
    } else if (phase == "hold") {
        // A single point at 6 V with a hold of 600 s. The run cannot get past settling by itself,
        // so the signal is sure to find it there.
        args << "6" << "6" << "1" << "--max-rate" << "4" << "--hold" << "600";
        message = "evalkit: interrupted while point 0 (6.0 V) was settling; bias set point restored to 5.0 V";
    } else {
        args << "6" << "6" << "1" << "--max-rate" << "4" << "--hold" << "0.2";
        message = "evalkit: interrupted while the command ran at point 0 (6.0 V); bias set point restored to 5.0 V";
    }
    // The script runs in all phases but hangs only when it gets a file name. It writes its process
    // number first, and since exec keeps that number, the file names the sleep that must be gone
    // at the end.
    args << "--settle-tol" << "0.05" << "--csv" << csv << "--" << "sh" << "-c"
         << "if [ -n \"$1\" ]; then echo $$ > \"$1\"; exec sleep 60; fi" << "sh"
         << (phase == "command" ? running : QString());
    QProcess process;
    // A group of its own, as a shell's job: the terminal signals the group.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    startEvalkit(process, args);

    // The counter is -1 until PVB 6.0 has been seen, so status queries during the ramp do not
    // count. Three queries after it are taken as the sign that the ramp is over and the hold has
    // begun.
    const auto settling = [](const std::vector<sim::ReceivedLine> &lines) {
        // Set point 6.0 went out, and three status exchanges followed it.
        int after = -1;
        for (const auto &line : lines) {
            if (line.text == "PVB 6.0")
                after = 0;
            else if (after >= 0 && line.text == "PSQ?")
                ++after;
        }
        return after >= 3;
    };
    if (phase == "ramp") {
        QVERIFY(kit.waitUntil([](const auto &lines) { return !lines.empty() && lines.back().text == "PVB 5.5"; },
                              std::chrono::seconds(30)));
    } else if (phase == "hold") {
        QVERIFY(kit.waitUntil(settling, std::chrono::seconds(30)));
    } else {
        // Waits for the line feed and not just for the file, since the file exists a moment before
        // the number is in it.
        QVERIFY(QTest::qWaitFor([&] { return readFile(running).endsWith('\n'); }, 30000));
    }
    ::kill(-pid_t(process.processId()), signal);
    if (times == 2) {
        // The second once the set point is on its way back down.
        QVERIFY(kit.waitUntil(biasSetPointFell, std::chrono::seconds(30)));
        ::kill(-pid_t(process.processId()), signal);
    }
    const Run run = finish(process, 60000);
    QCOMPARE(run.code, 130);
    QVERIFY2(run.err.startsWith(message) && run.err.contains("bias set point restored to 5.0 V"), qPrintable(run.err));
    const auto setPoints = biasSetPoints(kit);
    QVERIFY(!setPoints.empty());
    QCOMPARE(setPoints.back().volts, 5.0);
    QCOMPARE(kit.state().vbiasSet, 5.0);
    if (phase == "command") {
        // Text that is no number gives 0, and signalling process 0 would address the test's own
        // group, so the value is checked before it is used.
        const pid_t command = pid_t(readFile(running).trimmed().toInt());
        QVERIFY(command > 0);
        // Signal 0 sends nothing and only asks whether the process exists. A zombie would still
        // answer, so the command must have been ended and also waited for by evalkit.
        QVERIFY2(::kill(command, 0) != 0, "the command outlived evalkit");
    }
}

// One row for each option or refusal. The message column leaves out the program's name and the
// part about the rows, which the test body adds from the number of rows.
void TestCli::sweepOptionsAtWork_data()
{
    QTest::addColumn<QStringList>("args");    // after "sweep vbias"; the kit starts at 5.0 V
    QTest::addColumn<QString>("refuse");      // set commands the kit answers ERR to
    QTest::addColumn<int>("refuseAfter");     // once it has taken this many of them
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");     // the whole line before "; N rows in FILE" or the removal
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("status");      // command_status of the last row
    QTest::addColumn<double>("setPointAfter"); // what the kit reports at the end

    const QStringList tail{"--settle-tol", "0.05", "--hold", "0.2"};
    // A sweep from 6 V to 5 V first ramps up from the kit's 5 V. The size of STEP is enough, and
    // the next row shows that the sign going with the direction is accepted as well.
    QTest::newRow("down, STEP a size") << QStringList{"6", "5", "0.5"} + tail << "" << 0 << 0
                                       << "3 of 3 points written; bias set point restored to 5.0 V" << 3 << "0" << 5.0;
    QTest::newRow("down, negative STEP") << QStringList{"6", "5", "-0.5"} + tail << "" << 0 << 0
                                         << "3 of 3 points written; bias set point restored to 5.0 V" << 3 << "0"
                                         << 5.0;
    // The first point equals the starting voltage, so no set point is sent before the command runs
    // out of time, and the message says unchanged instead of restored. 143 is 128 plus 15, the
    // SIGTERM that ended the command.
    QTest::newRow("command time-out")
        << QStringList{"5", "5.5", "0.5", "--command-timeout", "0.5"} + tail + QStringList{"--", "sh", "-c", "sleep 60"}
        << "" << 0 << 1
        << "the command ran longer than 0.5 s at point 0 (5.0 V) and was ended (exit status 143), so the sweep "
           "stopped; the bias set point was not changed"
        << 1 << "143" << 5.0;
    // Point 1 fails and point 2 is still measured, so the last row has status 0. The exit code is
    // 1 all the same, for a script that looks at nothing else.
    QTest::newRow("keep going") << QStringList{"5", "6", "0.5", "--keep-going"} + tail
                                       + QStringList{"--", "sh", "-c", "test \"$EVALKIT_POINT\" != 1"}
                                << "" << 0 << 1
                                << "3 of 3 points written; the command failed at 1 of them (first: the command failed "
                                   "with exit status 1 at point 1 (5.5 V)); bias set point restored to 5.0 V"
                                << 3 << "0" << 5.0;
    // The voltage is right from the start and only TempOK is missing. The time-out hits the first
    // point, before any row, so the file is removed.
    QTest::newRow("settle time-out") << QStringList{"5", "5", "1", "--require-tempok", "--settle-timeout", "1"} + tail
                                     << "" << 0 << 3
                                     << "point 0 (5.0 V) did not settle within 1 s (last measured VBias \"5.00\", "
                                        "TempOK \"No\"); the bias set point was not changed"
                                     << 0 << "" << 5.0;
    // The first point is at 6 V, so the refusal comes on the way to it and there is no row. In the
    // next row the first point is the starting voltage, needs no set point and gets its row before
    // the same refusal.
    QTest::newRow("refused at the first set point") << QStringList{"6", "7", "0.5"} + tail << "PVB" << 0 << 5
                                                    << "the kit did not take the bias set point 5.25 V: it still "
                                                       "reports VBias set point 5.00 V; bias set point restored to "
                                                       "5.0 V"
                                                    << 0 << "" << 5.0;
    QTest::newRow("kit keeps its set point") << QStringList{"5", "6", "0.5"} + tail << "PVB" << 0 << 5
                                             << "the kit did not take the bias set point 5.25 V: it still reports "
                                                "VBias set point 5.00 V; bias set point restored to 5.0 V"
                                             << 1 << "0" << 5.0;
    // Only the last step of the way back is refused. All points are written, yet the code is 5,
    // because the kit is left at 5.25 V: down from 6.0 it took 5.75, 5.5 and 5.25.
    QTest::newRow("restore not confirmed") << QStringList{"5.5", "6", "0.5"} + tail << "PVB 5.0" << 0 << 5
                                           << "2 of 2 points written; bias set point sent 5.0 V, not confirmed: it "
                                              "still reports VBias set point 5.25 V"
                                           << 2 << "0" << 5.25;
    // It takes two set points and no more: the ramp to point 2 ends at the
    // third, and the way back at its first step.
    QTest::newRow("kit stops following mid-ramp")
        << QStringList{"5", "6", "0.5"} + tail << "PVB" << 2 << 5
        << "the kit did not take the bias set point 5.75 V: it still reports VBias set point 5.50 V; bias set point "
           "not restored to 5.0 V: the kit did not take 5.25 V on the way back: it still reports VBias set point "
           "5.50 V"
        << 2 << "0" << 5.5;
}

// The sweep's options as a user meets them, against the simulated kit.
void TestCli::sweepOptionsAtWork()
{
    QFETCH(QStringList, args);
    QFETCH(QString, refuse);
    QFETCH(int, refuseAfter);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, rows);
    QFETCH(QString, status);
    QFETCH(double, setPointAfter);
    sim::SimKit kit;
    kit.setSetpoints(5, -20);
    // Set before evalkit starts, so the count runs over the whole sweep, the way back included.
    // With "PVB" and 2 the kit takes 5.25 and 5.5 and refuses 5.75 and then 5.25 on the way back,
    // which leaves it at 5.5 V.
    if (!refuse.isEmpty())
        kit.refuseCommands(refuse.toStdString(), refuseAfter);
    QTemporaryDir dir;
    const QString csv = dir.filePath("sweep.csv");
    if (!args.contains("--"))
        args << "--" << "true";
    // Both insertions aim at the place of the double dash. The first pushes it back by one, so the
    // second puts the path between --csv and the dash. Options placed after the dash would go to
    // the command instead.
    args.insert(args.indexOf("--"), "--csv");
    args.insert(args.indexOf("--"), csv);
    const Run run = evalkit(QStringList{"--port", portOf(kit), "sweep", "vbias"} + args);
    QCOMPARE(run.code, code);
    // Covers the three endings of the message: no row and the file removed, one row in the
    // singular, or several.
    const QString rowsText = rows == 0 ? "no row written, so " + csv + " was removed"
                                       : QString::number(rows) + (rows == 1 ? " row in " : " rows in ") + csv;
    QCOMPARE(run.err, "evalkit: " + message + "; " + rowsText + "\n");
    if (rows == 0) {
        // Nothing is left to keep: the name is free for the next run.
        QVERIFY(!QFile::exists(csv));
        return;
    }

    const ParsedLog log = parseLog(readFile(csv));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), rows);
    if (rows > 0)
        QCOMPARE(log.rows.last().last(), status);
    // The "#" lines carry the whole command line.
    QVERIFY2(log.comments.filter(QString("# command: %1 --port %2 sweep vbias %3 ").arg(EVALKIT_PATH, portOf(kit), args.first()))
                     .size() == 1,
             qPrintable(log.comments.join('\n')));
    // The value at the kit, not the one claimed: in the rows with a refusal the two are what the
    // message has to keep apart.
    QCOMPARE(kit.state().vbiasSet, setPointAfter);
    const auto refusal = refuse.isEmpty() ? std::nullopt : std::optional<Refusal>({refuse.toStdString(), refuseAfter});
    // No row passes --max-rate, so this holds the sweep to a default of 1 V/s, on the way out and
    // on the way back.
    const QString problem = rateProblem(biasSetPoints(kit), 5.0, 1.0, refusal);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The port does not exist and the command would fail, so an exit code of 0 is only possible if
// neither was touched.
void TestCli::sweepDryRun()
{
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // No kit, no port, no file: nothing is opened.
    startEvalkit(process, {"--port", "/nonexistent/port", "sweep", "vbias", "30", "26", "0.5", "--hold", "40", "--dry-run",
                           "--csv", "never.csv", "--", "sh", "-c", "exit 1"});
    const Run run = finish(process);
    QCOMPARE(run.code, 0);
    // From 30 V down to 26 V are 4 V in steps of 0.5 V, eight steps and therefore nine points.
    QVERIFY2(run.out.startsWith("9 points from 30.0 V down to 26.0 V in steps of 0.5 V:\n      0  30.0 V\n"),
             qPrintable(run.out));
    // Nine points with a hold of 40 s make 360 s, the six minutes in this text.
    QVERIFY2(run.out.contains("at least 6 min 3 s in all"), qPrintable(run.out));
    QVERIFY2(run.err.contains("nothing was sent"), qPrintable(run.err));
    // A --csv was named, but a dry run must not create it.
    QVERIFY(QDir(dir.path()).isEmpty());
}

// evalkit sweep overvoltage against a kit whose temperature drifts by
// 0.2 K/s: each point's bias is Vbd + Vov at the temperature the point
// started at, on the 0.01 V grid, and stays there for the point.
void TestCli::sweepOvervoltage()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.5);
    kit.setSetpoints(27, 25);
    // The drift is in kelvin per minute: 12 of them are the 0.2 K/s named above.
    kit.setTemperatureDrift(12);
    QTemporaryDir dir;
    const QString csv = dir.filePath("ov.csv"), points = dir.filePath("points.txt"), names = dir.filePath("names");
    const Run run = evalkit({"--port", portOf(kit), "sweep", "overvoltage", "2", "3", "0.5", "--vbd", "24.5", "--at",
                             "25", "--coefficient", "54", "--hold", "0.5", "--settle-tol", "0.05", "--max-rate", "5",
                             "--csv", csv, "--", "sh", "-c",
                             "echo \"$EVALKIT_VBIAS\" >> \"$1\"; env | grep -o '^EVALKIT_[A-Z_]*' > \"$2\"", "sh",
                             points, names});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.startsWith("evalkit: 3 of 3 points written; bias set point restored to 27.0 V"), qPrintable(run.err));

    const ParsedLog log = parseLog(readFile(csv));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    // Each position counts the columns inserted before it. The header then begins time_utc, point,
    // overvoltage_point_V, vbias_point_V, vbd_V, temp_point_C, vbias_V.
    QStringList columns = sweepColumns();
    columns.insert(2, "overvoltage_point_V");
    columns.insert(4, "vbd_V");
    columns.insert(5, "temp_point_C");
    QCOMPARE(log.header, columns);
    QVERIFY(log.comments.filter(QRegularExpression("^# sweep: overvoltage 2.0 to 3.0 step 0.5 V, vbd 24.5 V at 25.0 "
                                                   "°C, coefficient 54.0 mV/K, quadratic 0.0 mV/K², max_bias 50.0 V, "))
                .size() == 1);
    QCOMPARE(log.rows.size(), 3);
    const QStringList commandLines = QString::fromUtf8(readFile(points)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(commandLines.size(), 3);
    auto value = [&columns](const QStringList &row, const char *key) { return row[columns.indexOf(key)].toDouble(); };
    for (int i = 0; i < 3; ++i) {
        const QStringList &row = log.rows[i];
        QCOMPARE(value(row, "overvoltage_point_V"), 2.0 + 0.5 * i);
        // 54 mV/K is 0.054 V/K. At 26 °C the breakdown voltage is 24.554 V, and with an
        // overvoltage of 2.5 V the sum 27.054 V goes to 27.05 V on the 0.01 V grid. The test works
        // it out again from the temperature in the row itself.
        const double vbd = 24.5 + 0.054 * (value(row, "temp_point_C") - 25.0);
        QVERIFY2(std::abs(value(row, "vbd_V") - vbd) < 1e-4, qPrintable(row.join(',')));
        const double bias = std::round((vbd + value(row, "overvoltage_point_V")) * 100) / 100;
        QVERIFY2(std::abs(value(row, "vbias_point_V") - bias) < 1e-9, qPrintable(row.join(',')));
        // Ties three records together: the bias planned, the set point the kit reports and, in the
        // next line, the value the command was given.
        QCOMPARE(value(row, "vbias_set_V"), value(row, "vbias_point_V"));
        QCOMPARE(commandLines[i].toDouble(), value(row, "vbias_point_V"));
    }
    // The temperature moved between the points, and each bias followed its own.
    QVERIFY2(value(log.rows[2], "temp_point_C") - value(log.rows[0], "temp_point_C") >= 0.1,
             qPrintable(log.rows.last().join(',')));

    // sweep --help names every variable the command gets.
    const QString help = evalkit({"sweep", "--help"}).out;
    // The names the command found in its environment at the last point, since its script
    // overwrites that file each time while it appends to the other.
    const QStringList given = QString::fromUtf8(readFile(names)).split('\n', Qt::SkipEmptyParts);
    QVERIFY(given.contains("EVALKIT_VBD"));
    // A variable that is also set for the test itself may have been inherited and not given by the
    // sweep, so it need not be in the help.
    for (const QString &name : given)
        QVERIFY2(qEnvironmentVariableIsSet(qPrintable(name)) || help.contains(name), qPrintable(name));

    const auto sent = biasSetPoints(kit);
    const QString problem = rateProblem(sent, 27.0, 5.0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(sent.back().volts, 27.0);
    const QString unconfirmed = unconfirmedSetPoint(kit.receivedTexts());
    QVERIFY2(unconfirmed.isEmpty(), qPrintable(unconfirmed));

    // The dry run opens nothing: its biases are at --dry-run-temp.
    const Run dry = evalkit({"--port", "/nonexistent/port", "sweep", "overvoltage", "3", "4", "1", "--vbd", "24.5",
                             "--at", "25", "--coefficient", "54", "--max-bias", "28", "--dry-run", "--dry-run-temp",
                             "30"});
    QCOMPARE(dry.code, 0);
    // At 30 °C the breakdown voltage is 24.5 + 0.054 * 5 = 24.77 V. An overvoltage of 3 V gives
    // 27.77 V, while 4 V would give 28.77 V and is cut to the --max-bias of 28 V, which the output
    // has to say.
    QVERIFY2(dry.out.contains("at 30.00 °C") && dry.out.contains("  0  Vov 3.0 V  bias 27.77 V\n")
                 && dry.out.contains("  1  Vov 4.0 V  bias 28.0 V  (clamped: "),
             qPrintable(dry.out));
}

// evalkit track against a kit whose temperature drifts by 0.2 K/s: the
// bias set point follows Vbd(T) + Vov through the one confirmed ramp.
void TestCli::trackFollowsADriftingTemperature()
{
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.5);
    kit.setSetpoints(28, 25); // the temperature starts at 25 °C, where the TEC holds it
    kit.setTemperatureDrift(12);
    QTemporaryDir dir;
    const QString csv = dir.filePath("track.csv");
    const Run run = evalkit({"--port", portOf(kit), "track", "--overvoltage", "3", "--vbd", "24.5", "--at", "25",
                             "--coefficient", "54", "--interval", "0.2", "--duration", "5", csv});
    QCOMPARE(run.code, 0);
    // Captures the number of rows and the voltage at which the set point is left. Both are
    // compared below, with the file and with the kit.
    const auto stays = QRegularExpression(R"(^evalkit: (\d+) rows in .*; the bias set point stays at ([0-9.]+) V )"
                                          R"(\(evalkit off brings it to 0 V\)\n$)")
                           .match(run.err);
    QVERIFY2(stays.hasMatch(), qPrintable(run.err));
    QCOMPARE(kit.state().vbiasSet, stays.captured(2).toDouble());

    const QByteArray bytes = readFile(csv);
    // The text ends in a line feed, so the last piece is empty and is dropped. This is done by
    // hand here because the column action holds words, which parseLog() would reject.
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    QStringList header;
    QList<QStringList> rows;
    // Skips the "#" lines, takes the first other line as the header and appends the rest as rows.
    for (const QByteArray &line : lines) {
        if (line.startsWith('#'))
            continue;
        (header.isEmpty() ? header : rows.emplaceBack()) = QString::fromUtf8(line).split(',');
    }
    QCOMPARE(header, (QStringList{"time_utc", "temp_C", "vbd_V", "target_V", "sent_V", "confirmed_V", "overvoltage_V",
                                  "vbias_V", "action"}));
    QCOMPARE(rows.size(), stays.captured(1).toInt());
    QVERIFY(rows.size() >= 10);
    auto value = [&header](const QStringList &row, const char *key) { return row[header.indexOf(key)].toDouble(); };
    for (const QStringList &row : rows) {
        const double vbd = 24.5 + 0.054 * (value(row, "temp_C") - 25.0);
        QVERIFY2(std::abs(value(row, "vbd_V") - vbd) < 1e-4, qPrintable(row.join(',')));
        // The target may differ from the exact sum by the 0.01 V grid; the tiny addition is for
        // rounding in the comparison.
        QVERIFY2(std::abs(value(row, "target_V") - (vbd + 3.0)) <= 0.01 + 1e-9, qPrintable(row.join(',')));
        QVERIFY2(row.last() == "followed" || row.last() == "unchanged" || row.last() == "ramping",
                 qPrintable(row.join(',')));
    }
    // Once the first ramp is done (28 V to about 27.5 V at 1 V/s, half a
    // second), the overvoltage stays within the grid, the dead-band and one
    // interval's drift of 3 V.
    const int settled = int(rows.size()) / 3; // more than a second in
    for (const QStringList &row : rows.mid(settled))
        QVERIFY2(std::abs(value(row, "overvoltage_V") - 3.0) <= 0.03, qPrintable(row.join(',')));
    QVERIFY(value(rows.last(), "temp_C") - value(rows.first(), "temp_C") >= 0.5);
    // From the settled row on, some 3.3 s at 0.2 K/s make about 0.67 K, or 0.036 V at 54 mV/K. At
    // least 0.02 V of that must show up at the kit, otherwise the set point would be standing
    // still.
    QVERIFY(value(rows.last(), "confirmed_V") - value(rows[settled], "confirmed_V") >= 0.02);

    const auto sent = biasSetPoints(kit);
    QVERIFY(sent.size() >= 4);
    const QString problem = rateProblem(sent, 28.0, 1.0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString unconfirmed = unconfirmedSetPoint(kit.receivedTexts());
    QVERIFY2(unconfirmed.isEmpty(), qPrintable(unconfirmed));
}

// evalkit --sim track at once: the simulated kit starts at 25 °C and cools
// towards -20 °C as fast as its TEC can, which is no jump. Every reading is
// followed, polled as fast as the kit answers too, where two readings a
// hundredth of a kelvin apart come within a millisecond.
void TestCli::trackFollowsTheSimulatorFromItsStart_data()
{
    QTest::addColumn<QString>("interval");
    QTest::newRow("every 0.2 s") << "0.2";
    QTest::newRow("as fast as the kit answers") << "0";
}

// Uses the simulator built into evalkit instead of one owned by the test, so only the output can
// be examined. All rows must be ones that were followed; a single held row would mean that
// ordinary cooling was taken for a jump.
void TestCli::trackFollowsTheSimulatorFromItsStart()
{
    QFETCH(QString, interval);
    const Run run = evalkit({"--sim", "track", "--overvoltage", "3", "--vbd", "24.5", "--at", "25", "--coefficient",
                             "54", "--interval", interval, "--duration", "3", "-"});
    QCOMPARE(run.code, 0);
    // The output is cut to 2000 characters for the failure message, as polling without a pause
    // could fill it with warnings.
    QVERIFY2(!run.err.contains("faster than a TEC moves"), qPrintable(run.err.left(2000)));
    QStringList header, first, last;
    QMap<QString, int> actions;
    for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        if (header.isEmpty()) {
            header = line.split(',');
            continue;
        }
        last = line.split(',');
        if (first.isEmpty())
            first = last;
        // Counts by action, so the check below can compare the set of words that occurred with the
        // three allowed ones and list any other.
        ++actions[last.last()];
    }
    QVERIFY2(QStringList(actions.keys()).filter(QRegularExpression("^(followed|unchanged|ramping)$")).size()
                 == actions.size(),
             qPrintable(QStringList(actions.keys()).join(", ")));
    const int temp = int(header.indexOf("temp_C"));
    // At least 3 K in 3 s, which shows that the temperature really moved and that the check on the
    // actions was not passed by a kit standing still.
    QVERIFY2(first.value(temp).toDouble() - last.value(temp).toDouble() >= 3.0,
             qPrintable(first.join(',') + " to " + last.join(',')));
}

// How a track ends, and a temperature it does not follow.
void TestCli::trackEnds_data()
{
    // The word is turned into a setting of the kit, an option or an event by the test body. An
    // expected message of just the program's name means that only the common ending about the set
    // point is checked.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // the start of stderr's last line
    QTest::addColumn<QString>("action");  // of every row; empty: not compared
    QTest::addColumn<int>("setPoints");   // how many PVB the kit receives; -1: not compared
    QTest::addColumn<QString>("said");    // also on stderr; empty: nothing more

    // The kit reads 99 °C from the start, so there is no temperature to follow. Each row says so
    // and no set point goes out.
    QTest::newRow("implausible temperature holds")
        << "99 C" << 0 << "evalkit: " << "held: out of range" << 0 << QString();
    // At 25 °C the target is 24.5 + 3 = 27.5 V. From 28 V the first step at 1 V/s is 27.75 V; it
    // is refused, so one set point is all the kit receives.
    QTest::newRow("kit does not take the first step")
        << "refuses" << 5
        << "evalkit: the kit did not take PVB 27.75: it still reports VBias set point 28.00 V; tracking ended; the "
           "bias set point stays at 28.0 V (evalkit off brings it to 0 V); 1 row in "
        << "followed" << 1 << QString();
    QTest::newRow("Ctrl-C leaves the set point") << "SIGINT" << 130 << "evalkit: " << QString() << -1 << QString();
    QTest::newRow("JSON lines") << "jsonl" << 0 << "evalkit: " << QString() << -1 << QString();
    // A reading 30 K off that stays (a sensor fault) is never followed, not
    // after the 6 s a 5 K/s rate would allow it either; after --max-gap the
    // run ends as for a silent kit.
    QTest::newRow("a jump that persists ends the run")
        << "jump" << 4 << "evalkit: the temperature has read far from the last one trusted (25.00 °C) for 8.0 s"
        << QString() << -1 << QString();
    // The last line says where the set point stays, and the lost link is reported in a line of its
    // own before it, hence the separate column.
    QTest::newRow("a hang-up says where the set point stays")
        << "hang-up" << 4 << "evalkit: tracking ended; the bias set point stays at " << QString() << -1
        << "link lost on ";
    QTest::newRow("bias supply off is said")
        << "supply off" << 0 << "evalkit: " << QString() << -1
        << "evalkit: bias supply off: the set point follows, nothing reaches the SiPM\n";
    // 0.054 is the right figure in the wrong unit. The run goes ahead with it, but the warning has
    // to offer the value in mV/K.
    QTest::newRow("a coefficient in V/K is said, with the unit")
        << "V/K" << 0 << "evalkit: " << QString() << -1
        << "evalkit: warning: the temperature coefficient 0.054 mV/K is far from any SiPM's (15 to 100 mV/K); "
           "0.054 V/K would be 54 mV/K";
    // A ramp slower than the readings: "ramping" until it is there, and the
    // row after the last step carries where it ended.
    QTest::newRow("a slow ramp") << "slow" << 0 << "evalkit: " << QString() << -1 << QString();
}

// The TempOK interlock of log and track: the kit's temperature is far from
// its set point (TempOK No), the bias supply on at 2 V. After the delay the
// set point goes down through the confirmed ramp and the supply off; exit 3.
void TestCli::offAfterTempLoss_data()
{
    // The two commands share one set of checks, so the interlock must behave alike in both.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("log") << QStringList{"log"};
    // 24.5 - 22.5 is 2.0 V, and a coefficient of 0 keeps it there at any temperature. This is
    // where the kit starts, so the set points received come from the interlock alone. The equals
    // sign keeps the negative value from being read as an option.
    QTest::newRow("track") << QStringList{"track", "--overvoltage=-22.5", "--vbd", "24.5", "--at", "25",
                                          "--coefficient", "0", "--max-rate", "2"};
}

void TestCli::offAfterTempLoss()
{
    QFETCH(QStringList, command);
    sim::SimKit kit;
    // So slow that the kit stays far from its -20 °C for the whole run and TempOK cannot come back
    // and cancel the countdown.
    kit.setThermalTimeConstant(600.0);
    kit.setSetpoints(2.0, -20.0);
    QTemporaryDir dir;
    const QString csv = dir.filePath("run.csv");
    QProcess process;
    const auto started = std::chrono::steady_clock::now();
    startEvalkit(process, QStringList{"--port", portOf(kit)} + command
                              + QStringList{"--interval", "0.2", "--off-after-temp-loss", "1", csv});
    const Run run = finish(process);
    QCOMPARE(run.code, 3);
    // The run may not end before the delay has passed. The clock was read before the program
    // started, so this is a lower limit only.
    QVERIFY(std::chrono::steady_clock::now() - started >= std::chrono::seconds(1));
    QVERIFY2(run.err.contains("TempOK had been No for 1 s with the bias supply on, so the bias set point was ramped "
                              "to 0 V and the bias supply switched off"),
             qPrintable(run.err));
    const sim::KitState end = kit.state();
    QCOMPARE(end.vbiasSet, 0.0);
    QVERIFY(!end.biasOn);
    const auto texts = kit.receivedTexts();
    // The last thing sent is a status query, so the switching off was read back and not merely
    // sent.
    QCOMPARE(texts.back().substr(0, 5), std::string("PSQ?"));
    const std::vector<double> sent = biasSetPointVoltsIn(texts);
    QVERIFY(!sent.empty());
    QCOMPARE(sent.back(), 0.0);
    // The log runs at the default of 1 V/s, while the track row passes 2 V/s itself; the check
    // needs the rate that was in force.
    const auto broken = rampRuleBroken(2.0, sent, command.front() == "log" ? 1.0 : 2.0);
    QVERIFY2(!broken, qPrintable(broken.value_or(QString())));
    QVERIFY(std::find(texts.begin(), texts.end(), "PBE 0") != texts.end());
}

// Applies the fault either before the start, through the options or while the run is on, then
// checks three things that must agree: the last line on stderr, the kit's set point and the
// actions in the rows.
void TestCli::trackEnds()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, action);
    QFETCH(int, setPoints);
    QFETCH(QString, said);
    sim::SimKit kit;
    kit.setThermalTimeConstant(0.5);
    kit.setSetpoints(28, 25);
    // A run of its own switches the supply off through the program, and its exit code is checked
    // so that the tracking does not start from a false state.
    if (fault == "supply off")
        QCOMPARE(evalkit({"--port", portOf(kit), "bias", "off"}).code, 0);
    if (fault == "99 C")
        kit.overrideReply(sim::Reply::TecLine, "TEC: OK: 99.00 C: 0 mA: Tset: 25.00 C\n");
    else if (fault == "refuses")
        kit.refuseCommands("PVB");
    QTemporaryDir dir;
    const QString csv = dir.filePath("track.csv");
    // At 25 °C these arguments give a target of 27.5 V, half a volt below the 28 V the kit starts
    // with, so there is an opening ramp to observe.
    QStringList args{"--port", portOf(kit), "track", "--overvoltage", "3", "--vbd", "24.5", "--at", "25",
                     "--coefficient", fault == "V/K" ? "0.054" : "54", "--interval", "0.2", "--confirm-timeout", "0.5"};
    if (fault == "jump")
        args << "--max-gap" << "8" << "--duration" << "30";
    else if (fault == "hang-up")
        args << "--duration" << "12";
    else if (fault != "SIGINT")
        args << "--duration" << "1.5";
    if (fault == "slow")
        args << "--max-rate" << "0.1";
    args << (fault == "jsonl" ? QStringList{"--format", "jsonl", "-"} : QStringList{csv});
    QProcess process;
    startEvalkit(process, args);
    if (fault == "SIGINT") {
        // The second set point is the last step of the opening ramp, 27.75 and then 27.5, so
        // tracking is under way when the signal comes.
        QVERIFY(kit.waitUntil([](const auto &lines) { return biasSetPointsIn(lines).size() >= 2; }, std::chrono::seconds(30)));
        ::kill(pid_t(process.processId()), SIGINT);
    }
    sim::Clock::time_point jumpedAt{};
    if (fault == "jump" || fault == "hang-up") {
        // Once the first ramp (28 V to 27.5 V) is there and confirmed: between readings, not during a step.
        QVERIFY(kit.waitUntil([](const auto &lines) {
            // The first query after PVB 27.5 is its read-back, the second a new reading. If 27.5
            // has not been sent, the search ends at the end of the list and the count is 0, so the
            // wait goes on.
            const auto there = std::find_if(lines.begin(), lines.end(), [](const auto &l) { return l.text == "PVB 27.5"; });
            return std::count_if(there, lines.end(), [](const auto &l) { return l.text == "PSQ?"; }) >= 2;
        }, std::chrono::seconds(30)));
        // Noted before the jump is made, so a set point sent because of it cannot carry an earlier
        // time.
        jumpedAt = sim::Clock::now();
        if (fault == "jump")
            kit.jumpTemperatureReading(30.0);
        else
            kit.hangUp();
    }
    const Run run = finish(process);
    QCOMPARE(run.code, code);
    // The text ends in a line feed, so the last piece is empty; counting from the second last
    // gives the final line.
    const QString last = run.err.section('\n', -2);
    QVERIFY2(last.startsWith(message) && last.contains("the bias set point stays at ")
                 && (fault != "SIGINT" || last.contains("; stopped; the bias set point stays at")),
             qPrintable(run.err));
    QVERIFY2(said.isEmpty() || run.err.contains(said), qPrintable(run.err));
    const double left = QRegularExpression(R"(stays at ([0-9.]+) V)").match(last).captured(1).toDouble();
    // The voltage named in the message must be the one the kit holds, in each of these endings.
    // Users rely on it to know whether a bias is still applied.
    QCOMPARE(kit.state().vbiasSet, left);
    if (setPoints >= 0)
        QCOMPARE(int(biasSetPoints(kit).size()), setPoints);

    QStringList actions;
    if (fault == "jsonl") {
        for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            QVERIFY2(o.contains("vbd_V") && o.value("temp_C").isDouble() && o.contains("confirmed_V"),
                     qPrintable(line));
            // Each line stands on its own: the model is in every row.
            QVERIFY2(o.value("vbd_ref_V").toDouble() == 24.5 && o.value("reference_temperature_C").toDouble() == 25.0
                         && o.value("coefficient_mV_per_K").toDouble() == 54.0
                         && o.value("quadratic_mV_per_K2").toDouble() == 0.0
                         && o.value("overvoltage_asked_V").toDouble() == 3.0,
                     qPrintable(line));
            actions << o.value("action").toString();
        }
    } else {
        // Skips the "#" lines and the header, and takes what follows the last comma, which is the
        // action.
        for (const QByteArray &line : readFile(csv).split('\n'))
            if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith("time_utc"))
                actions << QString::fromUtf8(line).section(',', -1);
    }
    QVERIFY(!actions.isEmpty());
    if (fault == "jump") {
        QVERIFY(actions.contains("held: too fast"));
        // Once a reading has been held as too fast, no later row may follow it, however long it
        // stays.
        QVERIFY(!actions.mid(actions.indexOf("held: too fast")).contains("followed"));
        const auto sent = biasSetPointsIn(kit.received());
        // The rows could be right and a command go out all the same, so the kit's own record is
        // searched for a set point after the jump.
        const auto afterJump = std::find_if(sent.begin(), sent.end(), [&](const auto &p) { return p.at >= jumpedAt; });
        QVERIFY2(afterJump == sent.end(), afterJump == sent.end() ? "" : afterJump->text.c_str());
    }
    if (fault == "slow") {
        QCOMPARE(actions.first(), QString("followed"));
        // Leaves out the first and the last row: the first starts the ramp, and the last may be of
        // another kind. At 0.1 V/s the 0.5 V would take 5 s and the run lasts 1.5 s, so all rows
        // in between are still ramping.
        QVERIFY2(actions.mid(1, actions.size() - 2).count("ramping") == actions.size() - 2, qPrintable(actions.join(',')));
        QStringList lastRow;
        for (const QByteArray &line : readFile(csv).split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                lastRow = QString::fromUtf8(line).split(',');
        QCOMPARE(lastRow[5].toDouble(), kit.state().vbiasSet); // confirmed_V
    }
    if (!action.isEmpty())
        for (const QString &got : actions)
            QCOMPARE(got, action);
}

// The texts that scripts and users lean on: the version line, the meaning of the exit codes and,
// for each command, a usage line and an example.
void TestCli::helpAndVersion()
{
    const Run version = evalkit({"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QString("evalkit 1.0a\n"));
    const Run help = evalkit({"--help"});
    QCOMPARE(help.code, 0);
    for (const char *code : {"0    done", "2    bad arguments", "3    time-out", "4    link lost", "130  interrupted"})
        QVERIFY2(help.out.contains(code), code);
    QVERIFY(help.out.contains("5    the kit did not take the command"));
    QVERIFY(help.out.contains("1    kit, link or file failure"));
    for (const char *command :
         {"ports", "status", "set", "bias", "amps", "darkmode", "wait", "log", "sweep", "track", "off"}) {
        const Run sub = evalkit({command, "--help"});
        QCOMPARE(sub.code, 0);
        QVERIFY2(sub.out.contains(QString("Usage: evalkit ") + command), command);
        QVERIFY2(sub.out.contains(QString("Examples:\n  evalkit ")), command);
    }
    const Run sim = evalkit({"--sim", "status", "--json"});
    QCOMPARE(sim.code, 0);
    // The built-in simulator is recognised by its serial number, which also shows that --sim
    // reaches a complete status without any port.
    QVERIFY(QJsonDocument::fromJson(sim.out.toUtf8()).object().value("usb_serial") == "NISIM0001");
}

void TestCli::lateKit_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("vbiasSet"); // what status reports afterwards
    QTest::newRow("set vbias") << QStringList{"set", "vbias", "31"} << 31.0;
    // Switching the supply leaves the set point alone, so the 28 V the kit starts with are
    // expected.
    QTest::newRow("bias off") << QStringList{"bias", "off"} << 28.0;
    // The late "OK" comes after this run has ended, into the next one's.
    QTest::newRow("set vbias --no-confirm") << QStringList{"set", "vbias", "30", "--no-confirm"} << 30.0;
}

// A kit whose every reply starts half a second late: its "OK" to a command
// comes after the command's pause, where the status read-back is waiting.
void TestCli::lateKit()
{
    QFETCH(QStringList, args);
    QFETCH(double, vbiasSet);
    sim::SimKit kit;
    // Longer than the pause after a command, so the answer falls into the exchange that follows
    // it.
    kit.setReplyDelay(std::chrono::milliseconds(500));
    const Run set = evalkit(QStringList{"--port", portOf(kit)} + args);
    QVERIFY2(set.code == 0, qPrintable(set.err));
    // With --no-confirm this run is over before the late answer arrives, so it has nothing to
    // report. The status run after it has to cope with the stray line instead.
    if (!args.contains("--no-confirm"))
        QVERIFY2(set.err.startsWith("evalkit: passed over a line the kit sent out of turn (\"OK\"): a late answer")
                     && set.err.contains("; the kit reports "),
                 qPrintable(set.err));
    const Run status = evalkit({"--port", portOf(kit), "status", "--json"});
    QVERIFY2(status.code == 0, qPrintable(status.err));
    QCOMPARE(QJsonDocument::fromJson(status.out.toUtf8()).object().value("vbias_set_V").toDouble(), vbiasSet);
}

// A log killed in the middle of a reply that still comes in at 9600 baud:
// the next run's identification must not take the rest for its answer.
void TestCli::nextRunAfterAKilledLog()
{
    sim::SimKit kit;
    // At this speed a reply takes a noticeable time on the line, which makes it possible to kill
    // the log in the middle of one.
    kit.setBaud(9600);
    // Twenty rounds on the same kit, since the exact moment of the kill varies and the remainder
    // of one round meets the start of the next.
    for (int run = 0; run < 20; ++run) {
        // The kit's record grows over all rounds, so the wait is for three lines more than now:
        // the two identification queries and the first status query.
        const std::size_t before = kit.received().size();
        QProcess log;
        startEvalkit(log, {"--port", portOf(kit), "log", "-", "--interval", "0", "--quiet"});
        // Killed as the kit begins its first status reply, which takes it
        // about 0.15 s to send.
        QVERIFY(kit.waitForCount(before + 3, std::chrono::seconds(30)));
        ::kill(pid_t(log.processId()), SIGKILL);
        QVERIFY(log.waitForFinished(10000));
        const Run status = evalkit({"--port", portOf(kit), "status"});
        QVERIFY2(status.code == 0, qPrintable(QString("run %1: %2").arg(run).arg(status.err)));
    }
}

namespace {

// Ended, or a zombie nobody has reaped yet.
bool processGone(pid_t pid)
{
    // A missing entry under /proc means that the process has ended and been waited for.
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the program's name, which stands in parentheses and may itself
    // contain spaces or parentheses. Searching for the last one is therefore needed: in "4711
    // (sleep) Z 1" the state is two characters behind it.
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// kill -9 of the sweep: its command, the direct child, gets SIGTERM.
void TestCli::killedSweepEndsItsCommand()
{
    sim::SimKit kit;
    kit.setSetpoints(5, -20);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("command.pid");
    QProcess sweep;
    // The number is written to another name and then moved, so the file appears with its content
    // complete and its existence is enough to wait for. The exec keeps the number valid for the
    // sleep.
    startEvalkit(sweep, {"--port", portOf(kit), "sweep", "vbias", "5", "5", "1", "--hold", "0.2", "--csv",
                         dir.filePath("sweep.csv"), "--", "sh", "-c", "echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; exec sleep 60",
                         "sh", pidFile});
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 30000));
    const pid_t command = pid_t(readFile(pidFile).trimmed().toInt());
    // Makes sure that the command is running before the sweep is killed; otherwise its absence at
    // the end would prove nothing.
    QVERIFY(command > 0 && !processGone(command));
    ::kill(pid_t(sweep.processId()), SIGKILL);
    QVERIFY(sweep.waitForFinished(10000));
    // Evalkit cannot clean up after a SIGKILL, so the signal has to reach the command by another
    // way, and that may take a moment. A zombie counts as ended, since the dead parent can no
    // longer wait for it.
    const bool ended = QTest::qWaitFor([&] { return processGone(command); }, 10000);
    // Removes the leftover sleep before the check that follows, because a failing check leaves the
    // test at once.
    if (!ended)
        ::kill(command, SIGKILL);
    QVERIFY(ended);
}

// Starts the tests without a graphical interface, so no display is needed. The moc file included
// after it is needed because the class with its slots is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
