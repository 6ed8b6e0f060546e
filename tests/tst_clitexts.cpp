// evalkit's pure text rules: how times are written, how a refused value is
// quoted, and which times are accepted.
#include "options/numberarguments.h"
#include "output/utctime.h"

#include <QtTest>
#include <chrono>

// Checks three text functions, utcText, quotedValue and secondsNumber, against tables of inputs
// and expected results. Qt Test runs each test slot once per row of the slot whose name ends in
// _data, and the column names given there must match the QFETCH names in the test. The functions
// take plain values, so the rows share no state and the program runs without a GUI.
class TestCliTexts : public QObject {
    Q_OBJECT
private slots:
    void utcTimes_data();
    void utcTimes();
    void quotedValues_data();
    void quotedValues();
    void times_data();
    void times();
};

void TestCliTexts::utcTimes_data()
{
    QTest::addColumn<qint64>("millis"); // since 1970 UTC
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
    QTest::newRow("a run") << qint64(1797296523456) << "2026-12-15T01:02:03.456Z";
    QTest::newRow("just before 1970: floored") << qint64(-1) << "1969-12-31T23:59:59.999Z";
}

void TestCliTexts::utcTimes()
{
    QFETCH(qint64, millis);
    QFETCH(QString, text);
    // Adding 999 µs must leave the text unchanged, also before 1970: -1 ms becomes -1 µs, which
    // still has to floor to 23:59:59.999 and not round to the epoch.
    const std::chrono::system_clock::time_point time{std::chrono::milliseconds(millis)};
    QCOMPARE(QString::fromStdString(utcText(time)), text);
    // A part of a millisecond never rounds up into the next one.
    QCOMPARE(QString::fromStdString(utcText(time + std::chrono::microseconds(999))), text);
}

void TestCliTexts::quotedValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("short") << "abc" << "\"abc\"";
    QTest::newRow("40 characters") << QString(40, 'x') << "\"" + QString(40, 'x') + "\"";
    QTest::newRow("41 characters") << QString(41, 'x') << "\"" + QString(40, 'x') + "...\"";
    // The limit counts characters, not bytes. 39 x and three degree signs make 42 characters, so
    // 40 are kept: the 39 x and one °, which takes two bytes in UTF-8 and would be split by a cut
    // after byte 40.
    QTest::newRow("never cut inside a character") << QString(39, 'x') + "°°°" << "\"" + QString(39, 'x') + "°...\"";
}

void TestCliTexts::quotedValues()
{
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(quotedValue(value.toStdString())), quoted);
}

void TestCliTexts::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("largest") << "1000000000" << true;
    QTest::newRow("largest, comma") << "1000000000,0" << true;
    QTest::newRow("just above") << "1000000000.001" << false;
    QTest::newRow("1e10") << "1e10" << false;
    QTest::newRow("1e308") << "1e308" << false;
    QTest::newRow("inf") << "inf" << false;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("negative") << "-1" << false;
}

void TestCliTexts::times()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto result = secondsNumber(text.toStdString(), "--duration", Zero::Allowed);
    QCOMPARE(std::holds_alternative<double>(result), accepted);
    // The refused rows that start with 1 are the ones above the limit, and their message must name
    // it. "inf" and "-1" are refused without a check of the wording.
    if (!accepted && text.startsWith('1'))
        QVERIFY(std::get<std::string>(result).find("the largest accepted is 1000000000 s") != std::string::npos);
}

QTEST_GUILESS_MAIN(TestCliTexts)
#include "tst_clitexts.moc"
