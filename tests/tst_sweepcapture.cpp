// evalkit sweep --capture: what the command printed last goes into the row,
// its output still reaches the terminal, and a point that printed nothing
// usable is noted, never a failed sweep.
#include "rows/capturedoutput.h"
#include "sweep/childcommand.h"
#include "output/csvfile.h"
#include "rows/sweeprows.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

using Values = QList<QPair<QString, double>>;

// Follows a captured value through its three stages, one test each: text to numbers and a problem,
// numbers to CSV cells, and a real child process whose output is both kept and passed on. QtTest
// runs lastLines once for each row that lastLines_data adds.
class TestSweepCapture : public QObject {
    Q_OBJECT
private slots:
    void lastLines_data();
    void lastLines();
    void rowsTakeTheKeysOfTheFirstPoint();
    void commandOutputCapturedAndPassedOn();
};

void TestSweepCapture::lastLines_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("problem"); // a part of it
    // A bare number has no key of its own, so it is stored under the empty key.
    QTest::newRow("a number") << "counting...\n1234\n" << Values{{"", 1234}} << "";
    QTest::newRow("a number, blank lines after") << "5.5e-3\n\n  \n" << Values{{"", 0.0055}} << "";
    QTest::newRow("a JSON object") << "{\"counts\": 1200, \"gain\": 1.5e6}\n"
                                   << Values{{"counts", 1200}, {"gain", 1.5e6}} << "";
    // Values and a problem can come together: counts is kept as 3 while unit is named as left out.
    QTest::newRow("an object with a text in it") << "{\"counts\": 3, \"unit\": \"Hz\"}"
                                                 << Values{{"counts", 3}} << "not numbers in the last line's object: unit";
    QTest::newRow("nothing") << "" << Values{} << "printed nothing";
    QTest::newRow("a sentence") << "done: 1234 counts\n" << Values{} << "neither a number nor a JSON object";
    QTest::newRow("a decimal comma is no number") << "12,5\n" << Values{} << "neither";
    QTest::newRow("not finite") << "inf\n" << Values{} << "neither";
}

void TestSweepCapture::lastLines()
{
    QFETCH(QString, output);
    QFETCH(Values, values);
    QFETCH(QString, problem);
    const CapturedValues captured = readCapturedOutput(output.toStdString());
    Values got;
    for (const auto &[key, value] : captured.values)
        got.append({QString::fromStdString(key), value});
    QCOMPARE(got, values);
    QVERIFY2(QString::fromStdString(captured.problem).contains(problem), captured.problem.c_str());
    // contains("") is true for whatever text, so the check above can't catch an unexpected problem
    // in a row that expects none; comparing emptiness does.
    QCOMPARE(captured.problem.empty(), problem.isEmpty());
}

void TestSweepCapture::rowsTakeTheKeysOfTheFirstPoint()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sweep.csv");
    CsvFile file;
    QCOMPARE(QString::fromStdString(file.create(path.toStdString())), QString());
    // The clock is passed in and fixed, so the rows don't depend on when the test runs.
    CsvSweepRows rows(file, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1772625600)); });
    // The string is shared with rows: the test fills it before each writeRow, in the place of a
    // command that has just run.
    auto output = std::make_shared<std::string>();
    rows.captureFrom(output);
    sweep::SweepOptions options;
    options.from = 26;
    options.to = 27;
    options.step = 0.5;
    QVERIFY(rows.writeStart(KitInfo{"/dev/pts/1", "NI1", "P", QString("T")}, options, {"evalkit", "sweep"},
                            std::chrono::system_clock::now()));
    // The first output sets the columns, counts and gain. The others then lack a key, hold nothing
    // usable, or bring a key that has no column.
    const std::vector<std::string> outputs = {"{\"counts\": 10, \"gain\": 2}\n", "{\"counts\": 20}\n", "oops\n",
                                              "{\"counts\": 40, \"gain\": 4, \"extra\": 1}\n"};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        *output = outputs[i];
        QVERIFY(rows.writeRow(sweep::Reading{}, int(i), 26 + 0.5 * double(i), 0, std::nullopt));
        // writeRow must leave the buffer empty, or a point that prints nothing would get the text
        // of the point before.
        QVERIFY(output->empty());
    }
    QVERIFY(file.close());
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QList<QByteArray> lines;
    // Drops the "#" lines and the empty piece after the last newline, which leaves one header and
    // four rows.
    for (const QByteArray &line : written.readAll().split('\n'))
        if (!line.startsWith('#') && !line.isEmpty())
            lines << line;
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].endsWith(",command_status,result_counts,result_gain,capture_note"), lines[0]);
    QVERIFY2(lines[1].endsWith(",0,10.0,2.0,"), lines[1]);
    // Status 0, counts 20.0, an empty gain cell, then the note: a missing key leaves its cell
    // empty, so the columns stay aligned.
    QVERIFY2(lines[2].endsWith(",0,20.0,,no result_gain"), lines[2]);
    QVERIFY2(lines[3].endsWith(",0,,,the last line is neither a number nor a JSON object"), lines[3]);
    QVERIFY2(lines[4].endsWith(",0,40.0,4.0,result_extra not kept (not in the first point)"), lines[4]);
}

void TestSweepCapture::commandOutputCapturedAndPassedOn()
{
    // The command writes into a pipe of ours; what it writes still reaches
    // our standard output (here a file, to look at).
    QTemporaryDir dir;
    const QString seen = dir.filePath("stdout.txt");
    // Keeps the real standard output to restore below. No check stands between the two dup2 calls,
    // because a failing one returns at once and would leave later test output going to the file.
    const int saved = dup(STDOUT_FILENO);
    QFile out(seen);
    QVERIFY(out.open(QIODevice::WriteOnly));
    dup2(out.handle(), STDOUT_FILENO);
    std::string captured;
    std::atomic_bool stop{false};
    // The pause splits the output into two writes, and the exit code 3 shows that a failing
    // command's output is still captured.
    const auto outcome = sweep::runChildCommand({"/bin/sh", "-c", "echo first; sleep 0.1; echo 42; exit 3"}, {}, stop,
                                                {}, &captured);
    // Text still in stdio's buffer must go out while the descriptor points to the file, or it
    // would land in the restored output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    out.close();
    QCOMPARE(outcome.status, 3);
    QCOMPARE(QString::fromStdString(captured), QString("first\n42\n"));
    QFile passed(seen);
    QVERIFY(passed.open(QIODevice::ReadOnly));
    QCOMPARE(passed.readAll(), QByteArray("first\n42\n"));
    QCOMPARE(readCapturedOutput(captured).values.front().second, 42.0);
}

QTEST_GUILESS_MAIN(TestSweepCapture)
#include "tst_sweepcapture.moc"
