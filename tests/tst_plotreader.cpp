// evalkit-plot's reader: every file kind evalkit writes, read whole and in
// small pieces alike, and the faults it reports without stopping.
#include "runformat/csvfields.h"
#include "plot/exporter.h"
#include "plot/runreader.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cmath>

namespace {

const QByteArray LOG_HEAD = "# evalkit 1.0a\n# port: /dev/ttyUSB0\n# usb_serial: NI123456\n"
                            "# power_firmware: NIVOR-PWR 2.1\n# tec_firmware: NIVOR-TEC 1.4\n"
                            "# started_utc: 2026-03-04T12:00:00.000Z\n"
                            "time_utc,vbias_V,vbias_set_V,vamp_plus_V,vamp_plus_set_V,vamp_minus_V,vamp_minus_set_V,"
                            "amps_on,bias_on,low_power,temp_ok,dark_mode,auto_mode,temp_C,temp_set_C,tec_current_mA\n";
const QByteArray LOG_ROW1 = "2026-03-04T12:00:00.000Z,28.50,28.50,5.00,5.00,-5.00,-5.00,1,1,0,1,0,0,-19.98,-20.00,350.0\n";
// One second later than LOG_ROW1 and with temp_ok at 0 instead of 1, so a test can tell the two
// rows apart by time and by value.
const QByteArray LOG_ROW2 = "2026-03-04T12:00:01.000Z,28.49,28.50,5.00,5.00,-5.00,-5.00,1,1,0,0,0,0,-19.90,-20.00,351.5\n";

// The last column is the command's exit result per point, 0 and then 3, and the non-zero one is
// what files_data probes. The extra point, vbias_point_V and command_status columns set this
// header apart from the log's.
const QByteArray SWEEP = "# evalkit 1.0a\n# usb_serial: NI123456\n"
                         "# command: evalkit sweep vbias 26 27 0.5 -- ./acquire\n"
                         "# sweep: vbias 26 to 27 step 0.5 V, settle_tol 0.01 V, hold 2 s\n"
                         "time_utc,point,vbias_point_V,vbias_V,vbias_set_V,vamp_plus_V,vamp_plus_set_V,vamp_minus_V,"
                         "vamp_minus_set_V,amps_on,bias_on,low_power,temp_ok,dark_mode,auto_mode,temp_C,temp_set_C,"
                         "tec_current_mA,command_status\n"
                         "2026-03-04T12:00:00.000Z,1,26,26.00,26.00,5,5,-5,-5,1,1,0,1,0,0,-20,-20,300,0\n"
                         "2026-03-04T12:00:05.000Z,2,26.5,26.50,26.50,5,5,-5,-5,1,1,0,1,0,0,-20,-20,300,3\n";

// Its action column holds words, empty in the first row and "raise" in the second. Reading it must
// give no issue, even though "raise" is not a number.
const QByteArray TRACK = "# evalkit 1.0a\n"
                         "time_utc,vbias_V,vbias_set_V,temp_C,temp_set_C,vbd_V,vbias_target_V,overvoltage_V,action\n"
                         "2026-03-04T12:00:00.000Z,28.5,28.5,-20,-20,25.0,28.5,3.5,\n"
                         "2026-03-04T12:00:01.000Z,28.6,28.6,-20.5,-20,25.1,28.6,3.5,raise\n";

// The two objects differ in their keys: the second has no usb_serial or firmware entries. Columns
// must therefore be matched by key, and a null such as the first tec_current_mA leaves that cell
// empty while its row stays.
const QByteArray JSONL =
    "{\"time_utc\":\"2026-03-04T12:00:00.000Z\",\"port\":\"/dev/pts/3\",\"usb_serial\":\"NI999\","
    "\"power_firmware\":\"P 1\",\"tec_firmware\":null,\"vbias_V\":28.5,\"bias_on\":true,\"temp_ok\":false,"
    "\"temp_C\":-19.5,\"tec_current_mA\":null}\n"
    "{\"time_utc\":\"2026-03-04T12:00:01.000Z\",\"port\":\"/dev/pts/3\",\"vbias_V\":28.4,\"bias_on\":true,"
    "\"temp_ok\":true,\"temp_C\":-19.6,\"tec_current_mA\":300}\n";

// One cell to look up after reading. The row counts from 0 over the rows that were kept, not over
// the lines of the file, and an empty column name, as in Probe{}, means there is no cell to check.
struct Probe {
    QString column;
    int row;
    double value; // NaN: the cell is empty
};

// Feeds the input to a fresh reader, whole when piece is 0 or less, otherwise in chunks of that
// many bytes. The reader fills run through the reference it was given, so run is complete only
// once the last feed and finish are done.
RunData readPieces(const QByteArray &input, int piece, bool finish = true)
{
    RunData run;
    RunReader reader(run);
    if (piece <= 0) {
        reader.feed(input);
    } else {
        // mid() stops at the end of the array, so the last chunk may be shorter: 10 bytes in
        // pieces of 7 are fed as 7 and then 3.
        for (int i = 0; i < input.size(); i += piece)
            reader.feed(input.mid(i, piece));
    }
    // A last line without a line end is still waiting in the reader at this point. finish()
    // settles it, which is how the row cut short in files_data comes to be reported.
    if (finish)
        reader.finish();
    return run;
}

// Reduces the issues to their line numbers, in the order they were reported, so that a test pins
// where a fault lies without depending on the wording of its message.
QList<int> issueLines(const RunData &run)
{
    QList<int> lines;
    for (const auto &issue : run.issues)
        lines << int(issue.line);
    return lines;
}

} // namespace

// QTest keeps each table cell as a metatype value, so a custom type used with addColumn and QFETCH
// needs declaring. The macro specialises a Qt template and has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(RunKind)
Q_DECLARE_METATYPE(Probe)

class TestPlotReader : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs slots by name: a slot ending in _data fills a table, and the slot without the
    // ending then runs once for each row. Renaming one of a pair means renaming the other.
    void files_data();
    void files();
    void halfRowWaitsForItsLineEnd();
    void times_data();
    void times();
    void numbersInAGermanLocale();
    void exportedRowsKeepTheirWords_data();
    void exportedRowsKeepTheirWords();
    void csvFields_data();
    void csvFields();
    void csvNumbers_data();
    void csvNumbers();
};

void TestPlotReader::files_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<RunKind>("kind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("issueLines");
    QTest::addColumn<Probe>("probe");

    const double nan = std::nan("");
    QTest::newRow("log") << LOG_HEAD + LOG_ROW1 + LOG_ROW2 << RunKind::TimeRun << 2 << QList<int>()
                         << Probe{"temp_ok", 1, 0};
    // replace() changes the array it is called on, so a copy of the constant is taken first. The
    // probe sits in the last column, where a carriage return left on the line would cling to 350.0
    // and spoil the number.
    QTest::newRow("log, CRLF line ends") << QByteArray(LOG_HEAD + LOG_ROW1).replace("\n", "\r\n")
                                         << RunKind::TimeRun << 1 << QList<int>() << Probe{"tec_current_mA", 0, 350};
    QTest::newRow("sweep") << SWEEP << RunKind::Sweep << 2 << QList<int>() << Probe{"command_status", 1, 3};
    QTest::newRow("track: new number columns read, a word column kept out")
        << TRACK << RunKind::TimeRun << 2 << QList<int>() << Probe{"overvoltage_V", 1, 3.5};
    QTest::newRow("JSON lines: flags as 0/1, null empty") << JSONL << RunKind::TimeRun << 2 << QList<int>()
                                                          << Probe{"tec_current_mA", 0, nan};
    QTest::newRow("JSON lines: a flag") << JSONL << RunKind::TimeRun << 2 << QList<int>() << Probe{"temp_ok", 1, 1};
    QTest::newRow("empty") << QByteArray() << RunKind::Unknown << 0 << QList<int>() << Probe{};
    QTest::newRow("header only") << LOG_HEAD << RunKind::TimeRun << 0 << QList<int>() << Probe{};
    QTest::newRow("a row with a field too few")
        << LOG_HEAD + LOG_ROW1 + "2026-03-04T12:00:02.000Z,1,2\n" + LOG_ROW2 << RunKind::TimeRun << 2
        << QList<int>{9} << Probe{"vbias_V", 1, double(28.49f)};
    QTest::newRow("a text where a number belongs: the cell empty, the row kept")
        << LOG_HEAD + QByteArray(LOG_ROW1).replace("-19.98", "cold") << RunKind::TimeRun << 1 << QList<int>{8}
        << Probe{"temp_C", 0, nan};
    QTest::newRow("a row without a time")
        << LOG_HEAD + LOG_ROW1 + QByteArray(LOG_ROW2).replace("2026-03-04T12:00:01.000Z", "soon") << RunKind::TimeRun << 1
        << QList<int>{9} << Probe{};
    QTest::newRow("a row going back in time") << LOG_HEAD + LOG_ROW2 + LOG_ROW1 << RunKind::TimeRun << 1
                                              << QList<int>{9} << Probe{};
    // The time and its comma take 25 bytes, so 30 bytes end just after "28.49". That value looks
    // whole, but the row has too few fields and must not be kept.
    QTest::newRow("the last row cut short") << LOG_HEAD + LOG_ROW1 + LOG_ROW2.left(30) << RunKind::TimeRun << 1
                                            << QList<int>{9} << Probe{};
    QTest::newRow("a JSON line that is not JSON") << JSONL + "{\"time_utc\":\n" << RunKind::TimeRun << 2
                                                  << QList<int>{3} << Probe{};
    QTest::newRow("not one of ours") << QByteArray("name,age\nann,31\nbob,42\n") << RunKind::Unknown << 0
                                     << QList<int>{1} << Probe{};
    // The length 8 is given because the text holds zero bytes. Without it the array would end at
    // the first of them and the last two bytes would be lost.
    QTest::newRow("binary garbage") << QByteArray("\x01\x02\xff\xfe\n\n\x00\x00", 8) << RunKind::Unknown << 0
                                    << QList<int>{1} << Probe{};
}

void TestPlotReader::files()
{
    QFETCH(QByteArray, input);
    QFETCH(RunKind, kind);
    QFETCH(int, rows);
    QFETCH(QList<int>, issueLines);
    QFETCH(Probe, probe);
    // Whole, and in pieces that cut lines anywhere: the same run.
    for (const int piece : {0, 1, 7}) {
        // Pieces of one byte part every number, every time and the two characters of a CRLF, so
        // the reader has to carry unfinished text from one feed to the next.
        const RunData run = readPieces(input, piece);
        QCOMPARE(run.kind, kind);
        QCOMPARE(int(run.rows()), rows);
        // The fetched variable hides the function of the same name, and the leading :: reaches the
        // function.
        QCOMPARE(::issueLines(run), issueLines);
        // Columns run parallel to the times, one value per row. A refused row that had already put
        // values into some columns would shift every later row in them.
        for (const auto &column : run.columns)
            QCOMPARE(column.values.size(), run.rows());
        if (!probe.column.isEmpty()) {
            const RunColumn *column = run.column(probe.column);
            QVERIFY2(column, qPrintable(probe.column));
            const double value = column->values[std::size_t(probe.row)];
            // NaN is unequal to everything, itself included, so an empty cell needs its own check.
            // Other values go through float first because the columns store floats: 28.49 as a
            // double differs from 28.49f.
            if (std::isnan(probe.value))
                QVERIFY2(std::isnan(value), qPrintable(QString::number(value)));
            else
                QCOMPARE(value, double(float(probe.value)));
        }
    }
}

void TestPlotReader::halfRowWaitsForItsLineEnd()
{
    RunData run;
    RunReader reader(run);
    // Forty bytes end inside the third value, after "5.0" of "5.00". finish() is not called here,
    // so the reader must hold the partial row back instead of judging it.
    reader.feed(LOG_HEAD + LOG_ROW1 + LOG_ROW2.left(40));
    QCOMPARE(int(run.rows()), 1);
    QVERIFY(run.issues.empty()); // a row being written is no fault
    reader.feed(LOG_ROW2.mid(40));
    QCOMPARE(int(run.rows()), 2);
    QVERIFY(run.issues.empty());
    // The "#" lines give the title; a track's word column is not drawn.
    QCOMPARE(run.kitSerial, QString("NI123456"));
    QCOMPARE(run.powerFirmware, QString("NIVOR-PWR 2.1"));
    const RunData track = readPieces(TRACK, 0);
    QVERIFY(track.column("action")->text);
    QVERIFY(!track.column("vbd_V")->text);
}

void TestPlotReader::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("ms"); // NaN: not a time
    // Milliseconds since 1970 in UTC. The row with +01:00 names the same instant, 13:00:01.250
    // less one hour, and so expects the same number.
    QTest::newRow("as evalkit writes it") << "2026-03-04T12:00:01.250Z" << 1772625601250.0;
    QTest::newRow("no fraction") << "2026-03-04T12:00:01Z" << 1772625601000.0;
    QTest::newRow("an offset") << "2026-03-04T13:00:01.250+01:00" << 1772625601250.0;
    QTest::newRow("a leap day") << "2024-02-29T00:00:00.000Z" << 1709164800000.0;
    QTest::newRow("month 13") << "2026-13-04T12:00:01.250Z" << std::nan("");
    QTest::newRow("a word") << "yesterday" << std::nan("");
}

void TestPlotReader::times()
{
    QFETCH(QString, text);
    QFETCH(double, ms);
    // Starts at a value no row expects, so a parser that returned true without storing a time
    // would fail the comparison.
    double parsed = -1;
    const QByteArray bytes = text.toLatin1();
    const bool ok = parseUtcTime(std::string_view(bytes.constData(), std::size_t(bytes.size())), parsed);
    QCOMPARE(ok, !std::isnan(ms));
    if (ok)
        QCOMPARE(parsed, ms);
}

void TestPlotReader::numbersInAGermanLocale()
{
    // evalkit writes dot decimals in every locale; a German desktop must read them so.
    const QLocale before;
    // Qt's default locale and the C library's are separate settings, so both are switched. A
    // parser that followed either could take the comma as decimal point and stop at the dot in
    // "28.50".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *c = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const RunData run = readPieces(LOG_HEAD + LOG_ROW1, 0);
    // Both locales are put back before the first check, because a failing QCOMPARE or QVERIFY
    // returns at once and would leave the later tests running in German.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(before);
    // setlocale returns null and changes nothing when the system lacks the locale. The test then
    // still covers Qt's half, and the warning says so.
    if (!c)
        qWarning("de_DE.UTF-8 is not installed here: only Qt's default locale was German");
    QVERIFY(run.issues.empty());
    QCOMPARE(run.column("vbias_V")->values[0], 28.5f);
    QCOMPARE(run.column("temp_C")->values[0], -19.98f);
}

// A track's action column is words: File > Export > Visible rows as CSV
// writes them back as they were read (quoted where they need it), beside the
// numbers, and the words stay with their rows.
void TestPlotReader::exportedRowsKeepTheirWords_data()
{
    QTest::addColumn<QByteArray>("input");
    // The last action holds a comma. Written back without quotes, that row would have ten fields
    // under nine column names.
    QTest::newRow("track, CSV")
        << QByteArray("# overvoltage_V: 3\n"
                      "time_utc,temp_C,vbd_V,target_V,sent_V,confirmed_V,overvoltage_V,vbias_V,action\n"
                      "2026-03-04T12:00:00.000Z,20,25,28,28,28,3,28.001,followed\n"
                      "2026-03-04T12:00:01.000Z,20.5,25,28,28,28,3,28.001,held: stale\n"
                      "2026-03-04T12:00:02.000Z,20,25,28,,28,3,28.001,\n"
                      "2026-03-04T12:00:03.000Z,20,25,28,28,28,3,28.001,\"clamped, at max_bias\"\n");
    QTest::newRow("track, JSON lines")
        << QByteArray("{\"time_utc\":\"2026-03-04T12:00:00.000Z\",\"temp_C\":20,\"action\":\"followed\"}\n"
                      "{\"time_utc\":\"2026-03-04T12:00:01.000Z\",\"temp_C\":20.5,\"action\":\"held: stale\"}\n"
                      "{\"time_utc\":\"2026-03-04T12:00:02.000Z\",\"temp_C\":20,\"action\":null}\n"
                      "{\"time_utc\":\"2026-03-04T12:00:03.000Z\",\"temp_C\":20,"
                      "\"action\":\"clamped, at max_bias\"}\n");
}

void TestPlotReader::exportedRowsKeepTheirWords()
{
    QFETCH(QByteArray, input);
    const RunData run = readPieces(input, 0);
    QTemporaryDir dir;
    const QString path = dir.filePath("visible.csv");
    // exportCsv returns an error text, empty on success. The range runs from the first time to the
    // last, and the four rows expected below mean that both ends are included.
    QCOMPARE(exportCsv(path, run, run.timeMs.front(), run.timeMs.back()), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const RunData back = readPieces(file.readAll(), 0);
    QCOMPARE(back.issueCount, 0);
    QCOMPARE(int(back.rows()), 4);
    const RunColumn *action = back.column("action");
    QVERIFY(action);
    // The third entry is an empty field in the CSV input and null in the JSON input, and both must
    // come back as empty text in their own row, without moving the words after them.
    const QStringList expected = {"followed", "held: stale", "", "clamped, at max_bias"};
    for (std::size_t row = 0; row < 4; ++row)
        QCOMPARE(action->textAt(row), expected[int(row)]);
    QCOMPARE(back.column("temp_C")->values[1], 20.5f);
}

// The splitter both readers share: fields in place, quoted ones unquoted,
// and a quote left open said.
void TestPlotReader::csvFields_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("closed");
    QTest::newRow("plain") << QByteArray("a,1.5,,x") << QStringList{"a", "1.5", "", "x"} << true;
    QTest::newRow("one field") << QByteArray("time_utc") << QStringList{"time_utc"} << true;
    QTest::newRow("empty line: one empty field") << QByteArray("") << QStringList{""} << true;
    QTest::newRow("a comma inside quotes") << QByteArray("1,\"clamped, at max_bias\",2")
                                           << QStringList{"1", "clamped, at max_bias", "2"} << true;
    QTest::newRow("a doubled quote") << QByteArray("\"say \"\"hi\"\"\",b") << QStringList{"say \"hi\"", "b"} << true;
    // Quotes may open in the middle of a field: the comma between them belongs to the text, the
    // quotes themselves go, and the parts join up as "ab,cd".
    QTest::newRow("text around quotes") << QByteArray("a\"b,c\"d,e") << QStringList{"ab,cd", "e"} << true;
    QTest::newRow("quoted empty and last") << QByteArray("\"\",x,\"y\"") << QStringList{"", "x", "y"} << true;
    // The open quote swallows the comma and the rest of the line. split() returns false but still
    // hands over the fields it has, here two.
    QTest::newRow("a quote left open") << QByteArray("1,\"open,2") << QStringList{"1", "open,2"} << false;
}

void TestPlotReader::csvFields()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, fields);
    QFETCH(bool, closed);
    CsvFields split;
    // Five fields go in first on the same object, so any left over from this line would show up in
    // the comparison when the next one has fewer.
    QCOMPARE(split.split("x,y,z,w,v"), true); // the room kept from a line before does no harm
    QCOMPARE(split.split(std::string_view(line.constData(), std::size_t(line.size()))), closed);
    QStringList got;
    for (const std::string_view f : split)
        got << QString::fromUtf8(f.data(), int(f.size()));
    QCOMPARE(got, fields);
}

void TestPlotReader::csvNumbers_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("as evalkit writes it") << QByteArray("28.500") << true << 28.5;
    QTest::newRow("negative, exponent") << QByteArray("-1e-3") << true << -1e-3;
    QTest::newRow("a plus") << QByteArray("+5") << true << 5.0;
    QTest::newRow("spaces around") << QByteArray(" \t7.25 ") << true << 7.25;
    // Spaces are skipped before the sign is looked at, so a plus is accepted behind them too.
    QTest::newRow("a plus after a space") << QByteArray(" +2") << true << 2.0;
    QTest::newRow("empty") << QByteArray("") << false << 0.0;
    QTest::newRow("only spaces") << QByteArray("  ") << false << 0.0;
    QTest::newRow("a comma for the point") << QByteArray("28,5") << false << 0.0;
    // The whole field has to be a number. A parser that stopped at the first odd character would
    // take 28.5 here, and 28 from "28,5" in the row above.
    QTest::newRow("a unit after it") << QByteArray("28.5V") << false << 0.0;
    QTest::newRow("a word") << QByteArray("Yes") << false << 0.0;
}

void TestPlotReader::csvNumbers()
{
    QFETCH(QByteArray, field);
    QFETCH(bool, ok);
    QFETCH(double, value);
    // No row expects -99, so success reported without a value being stored is caught. For refused
    // fields only the return value is checked, and the 0.0 in their rows is a filler.
    double read = -99;
    QCOMPARE(parseCsvNumber(std::string_view(field.constData(), std::size_t(field.size())), read), ok);
    if (ok)
        QCOMPARE(read, value);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlotReader)
#include "tst_plotreader.moc"
