/*
 * Checks the text layer between program and kit on fixed strings and bytes, with no port opened.
 * The first tests cover the building blocks: numbers to and from text, command bytes, UTF-8
 * decoding, splitting and first words. The later ones follow a reply upwards: a line is judged
 * stray or not, a status line is split into a QuickStatus, that is read into a kit status, and the
 * kit status decides whether a command was taken. Most tests are a table slot plus a slot run once
 * per row. In the tables a null QString or an empty optional stands for a reading that must fail.
 */
#include "link/kitcommand.h"
#include "link/kitstatus.h"
#include "link/numbers.h"
#include "link/protocol.h"

#include <QtTest>
#include <cmath>
#include <limits>

// Both types are used as data columns, which needs them known to Qt's metatype system.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QuickStatus)

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void numberText_data();
    void numberText();
    void readNumber_data();
    void readNumber();
    void commandBytes();
    void utf8_data();
    void utf8();
    void splitKeepsEmptyPieces();
    void firstWord_data();
    void firstWord();
    void identity();
    void versionValue_data();
    void versionValue();
    void statusLine_data();
    void statusLine();
    void tecValues_data();
    void tecValues();
    void strayLines_data();
    void strayLines();
    void kitStatus_data();
    void kitStatus();
    void commandTaken_data();
    void commandTaken();
};

// The text is the shortest that reads back as the same double, with ".0" added to whole numbers.
// Values below 1e-4 and from 1e16 up take an exponent of at least two digits.
void TestProtocol::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("28") << 28.0 << QByteArray("28.0");
    QTest::newRow("28.5") << 28.5 << QByteArray("28.5");
    QTest::newRow("28.55") << 28.55 << QByteArray("28.55");
    QTest::newRow("50") << 50.0 << QByteArray("50.0");
    QTest::newRow("-273.15") << -273.15 << QByteArray("-273.15");
    QTest::newRow("zero") << 0.0 << QByteArray("0.0");
    // The sign of a negative zero is kept in the text.
    QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
    QTest::newRow("1e-4") << 0.0001 << QByteArray("0.0001");
    QTest::newRow("1e-5") << 0.00001 << QByteArray("1e-05");
    QTest::newRow("2.5e-5") << 0.000025 << QByteArray("2.5e-05");
    // The closest double below 0.0001 already takes the exponent form, which pins the switch to
    // exactly 1e-4.
    QTest::newRow("just below 1e-4") << std::nextafter(0.0001, 0.0) << QByteArray("9.999999999999999e-05");
    // The value is about 4.94e-324, but the single digit 5 is enough to read back as the same
    // double.
    QTest::newRow("smallest positive") << std::numeric_limits<double>::denorm_min() << QByteArray("5e-324");
    // Still written out in full; the row after it, ten times larger, is the first to change form.
    QTest::newRow("1e15") << 1e15 << QByteArray("1000000000000000.0");
    QTest::newRow("1e16") << 1e16 << QByteArray("1e+16");
    QTest::newRow("1.5e300") << 1.5e300 << QByteArray("1.5e+300");
    QTest::newRow("123.456e3") << 123456.0 << QByteArray("123456.0");
    QTest::newRow("-0.00123") << -0.00123 << QByteArray("-0.00123");
    QTest::newRow("-1e-5") << -1e-5 << QByteArray("-1e-05");
}

void TestProtocol::numberText()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    // The :: reaches the free function, which the test slot of the same name hides inside the
    // class.
    QCOMPARE(::numberText(value), text);
}

void TestProtocol::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Compared for accepted rows only; refused rows carry 0.0 as a filler.
    QTest::addColumn<double>("value");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("integer") << "25" << true << 25.0;
    QTest::newRow("fraction") << "25.5" << true << 25.5;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("trailing point") << "25." << true << 25.0;
    QTest::newRow("plus sign") << "+28.5" << true << 28.5;
    QTest::newRow("exponent") << "2.5E1" << true << 25.0;
    QTest::newRow("signed exponent") << "-1e-5" << true << -1e-5;
    QTest::newRow("correctly rounded") << "2.675" << true << 2.675;
    QTest::newRow("inf") << "inf" << true << inf;
    QTest::newRow("-Infinity") << "-Infinity" << true << -inf;
    // A number too large for a double is accepted as infinity, not refused. The row after it has
    // an exponent that would not fit a 32-bit integer either.
    QTest::newRow("overflow") << "1e400" << true << inf;
    QTest::newRow("negative overflow") << "-123456789e999999999999" << true << -inf;
    QTest::newRow("underflow") << "1e-400" << true << 0.0;
    QTest::newRow("negative underflow") << "-1e-400" << true << -0.0;
    QTest::newRow("nan") << "nan" << true << qQNaN();
    QTest::newRow("-NaN") << "-NaN" << true << qQNaN();
    // At least one digit is required: ".5" and "25." pass, the point alone does not.
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("sign alone") << "-" << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << false << 0.0;
    QTest::newRow("exponent sign only") << "1e+" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("decimal comma") << "25,0" << false << 0.0;
    QTest::newRow("second point") << "1.0.5" << false << 0.0;
    QTest::newRow("unit attached") << "25C" << false << 0.0;
    QTest::newRow("blank inside") << "2 5" << false << 0.0;
    // Blanks are not trimmed, so a caller has to cut out the word before reading it.
    QTest::newRow("leading blank") << " 25" << false << 0.0;
    QTest::newRow("two signs") << "+-1" << false << 0.0;
    QTest::newRow("infinit") << "infinit" << false << 0.0;
    // Unicode counts these characters as digits, but only 0 to 9 are accepted.
    QTest::newRow("arabic digits") << QString::fromUtf8("\u0661\u0662") << false << 0.0;
}

void TestProtocol::readNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    const auto result = ::readNumber(text, NanWords::Accept);
    QCOMPARE(result.has_value(), accepted);
    // The words for not-a-number are the only difference between the two
    // readings: the operator's entries refuse them.
    const auto refusingNan = ::readNumber(text, NanWords::Refuse);
    // Not-a-number has its own branch because the two readings differ here: Accept returns a
    // value, Refuse returns none.
    if (accepted && std::isnan(value)) {
        QVERIFY(std::isnan(*result));
        QVERIFY(!refusingNan);
    } else if (accepted) {
        QCOMPARE(*result, value);
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own; "-1e-400" underflows
        // to zero and must stay negative.
        QCOMPARE(std::signbit(*result), std::signbit(value));
        QCOMPARE(refusingNan, result);
    } else {
        QVERIFY(!refusingNan);
    }
}

void TestProtocol::commandBytes()
{
    // A command is its word, a blank, the argument and a line feed. Without an argument the blank
    // goes too, as the third check shows.
    QCOMPARE(buildCommand(cmd::BiasEnable, "0"), QByteArray("PBE 0\n"));
    QCOMPARE(buildCommand(cmd::SetVBias, ::numberText(28.5)), QByteArray("PVB 28.5\n"));
    QCOMPARE(buildCommand(cmd::TecVersion), QByteArray("1:v?\n"));
}

void TestProtocol::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("wellFormed");
    QTest::newRow("ascii") << QByteArray("Yes\n") << true;
    // The literal is split before the C because a hex escape takes in every hex digit that
    // follows: "\xB0C" would be read as one larger number.
    QTest::newRow("degree sign") << QByteArray("-20 \xC2\xB0" "C") << true;
    QTest::newRow("four-byte") << QByteArray("\xF0\x9F\x98\x80") << true;
    // The length is given because the constructor would otherwise stop at the NUL and lose the b.
    QTest::newRow("nul byte") << QByteArray("a\0b", 3) << true;
    QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
    QTest::newRow("cut two-byte") << QByteArray("a\xC2") << false;
    QTest::newRow("cut three-byte") << QByteArray("\xE2\x82") << false;
    // These two bytes would spell a slash in a longer form than needed, which UTF-8 forbids.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    // Decodes to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("byte FF") << QByteArray("\xFF") << false;
}

void TestProtocol::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, wellFormed);
    const auto text = decodeUtf8(bytes);
    QCOMPARE(text.has_value(), wellFormed);
    // Encoding back to the same bytes shows that nothing was dropped or replaced on the way.
    if (wellFormed)
        QCOMPARE(text->toUtf8(), bytes);
}

void TestProtocol::splitKeepsEmptyPieces()
{
    // Three separators make four pieces, and a separator at the very end leaves an empty last
    // piece. Field counts depend on this.
    const auto pieces = splitAt(u"a; ; b; ", u"; ");
    QCOMPARE(pieces.size(), 4);
    // Qt treats a null and an empty QString as equal, so this checks for emptiness only.
    QCOMPARE(pieces[1].toString(), QString());
    QCOMPARE(pieces[3].toString(), QString());
    // An empty text gives one empty piece, not none, so a first piece exists even for an empty
    // line.
    QCOMPARE(splitAt(u"", u": ").size(), 1);
    // Occurrences do not overlap: ": : " is two separators, not three.
    QCOMPARE(splitAt(u"x: : y", u": ").size(), 3);
}

void TestProtocol::firstWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word"); // null: no first word
    QTest::newRow("leading blanks") << "  -20.13 C" << "-20.13";
    QTest::newRow("tab and line feed") << "\t512\n" << "512";
    // Blanks outside ASCII separate words as well: the no-break space, the em space and the
    // ideographic space.
    QTest::newRow("no-break space") << QString::fromUtf8("\u00A0\u2003" "7\u3000x") << "7";
    QTest::newRow("blanks only") << "   \n" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestProtocol::firstWord()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    const auto result = ::firstWord(text);
    // isNull(), not isEmpty(): only the null string marks a row without a first word.
    QCOMPARE(result.has_value(), !word.isNull());
    if (result)
        QCOMPARE(result->toString(), word);
}

void TestProtocol::identity()
{
    // The identity may stand anywhere in the line but must match in case, as the lower-case line
    // after it shows.
    QVERIFY(hasIdentity("xx VARNO NIVOR-PWR rev B\n", POWER_BOARD_ID));
    QVERIFY(!hasIdentity("varno nivor-pwr\n", POWER_BOARD_ID));
    QVERIFY(!hasIdentity("", POWER_BOARD_ID));
    QVERIFY(hasIdentity("NIVOR-CTL", TEC_BOARD_ID));
}

// The value is the piece after the first ": " with its last character removed, whatever that
// character is. In a plain "Firmware: 3f9a2c7e\n" this is the line feed.
void TestProtocol::versionValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<std::optional<QString>>("value");
    QTest::newRow("one separator") << QByteArray("Firmware: 3f9a2c7e\n") << std::optional<QString>("3f9a2c7e");
    // The piece is "1234", with no line feed in it, so the 4 is what goes.
    QTest::newRow("two separators") << QByteArray("A: 1234: B\n") << std::optional<QString>("123");
    // The emoji takes two QChars in a QString. Both must go, or half a surrogate pair would be
    // left behind.
    QTest::newRow("last character outside the BMP")
        << QByteArray("A: 1234\xF0\x9F\x98\x80: B\n") << std::optional<QString>("1234");
    // With no line feed read, the cut takes the final e of the value.
    QTest::newRow("cut before line feed") << QByteArray("A: 3f9a2c7e") << std::optional<QString>("3f9a2c7");
    // An empty piece has nothing to cut and still counts as a value, unlike a line without a
    // separator.
    QTest::newRow("empty value") << QByteArray("A: ") << std::optional<QString>("");
    QTest::newRow("no separator") << QByteArray("3f9a2c7e\n") << std::optional<QString>();
    QTest::newRow("nothing read") << QByteArray() << std::optional<QString>();
    QTest::newRow("not utf-8") << QByteArray("A: \xFF\n") << std::optional<QString>();
}

void TestProtocol::versionValue()
{
    QFETCH(QByteArray, line);
    QFETCH(std::optional<QString>, value);
    QCOMPARE(::versionValue(line), value);
}

void TestProtocol::statusLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("autoMode");
    QTest::addColumn<QString>("startDef");
    // Twelve fields without a line feed; the rows add what ends the line.
    const QByteArray twelve = "28.49; 28.50; 4.98; 5.00; -4.99; -5.00; Yes; No; No; Yes; No; Def";
    // The line feed is not stripped: it stays on whichever field comes last, here the auto mode.
    QTest::newRow("13 fields") << twelve + "; No\n" << true << "No\n" << "Def";
    QTest::newRow("13 fields, auto") << twelve + "; Yes\n" << true << "Yes\n" << "Def";
    // Without a thirteenth field the auto mode is filled in as "No", with no line feed, and the
    // line feed stays on the start field instead.
    QTest::newRow("12 fields") << twelve + "\n" << true << "No" << "Def\n";
    // Twelve separators make thirteen empty pieces. The count alone decides, so the line parses,
    // and the auto mode is empty rather than the filled-in "No".
    QTest::newRow("empty pieces count") << QByteArray("; ; ; ; ; ; ; ; ; ; ; ; ") << true << "" << "";
    QTest::newRow("11 fields") << QByteArray("1; 2; 3; 4; 5; 6; 7; 8; 9; 10; 11\n") << false << "" << "";
    QTest::newRow("14 fields") << twelve + "; No; No\n" << false << "" << "";
    QTest::newRow("empty line (time-out)") << QByteArray() << false << "" << "";
    // The byte C3 opens a two-byte character, and a line feed cannot complete it.
    QTest::newRow("not utf-8") << twelve + "; N\xC3\n" << false << "" << "";
}

void TestProtocol::statusLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, parsed);
    const auto status = parseStatusLine(line);
    QCOMPARE(status.has_value(), parsed);
    // The other columns mean nothing for a refused line, and the empty optional must not be
    // dereferenced.
    if (!parsed)
        return;
    QFETCH(QString, autoMode);
    QFETCH(QString, startDef);
    QCOMPARE(status->AutoModeStat, autoMode);
    QCOMPARE(status->StartDefStat, startDef);
    // Only the lines built on the twelve fields hold these values; the line of empty pieces parses
    // too but has none of them.
    if (line.startsWith("28.49")) {
        // The amplifier supply's flag comes before the bias supply's.
        QCOMPARE(status->VBias, QString("28.49"));
        QCOMPARE(status->AmpsSupEn, QString("Yes"));
        QCOMPARE(status->BiasSupEn, QString("No"));
        QCOMPARE(status->TempOKStat, QString("Yes"));
    }
}

// Split at ": ", the temperature is the first word of the third piece, the current that of the
// fourth and the set temperature that of the sixth. "TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C"
// thus gives -20.13, 512 and -20.000.
void TestProtocol::tecValues_data()
{
    QTest::addColumn<QString>("tec");
    QTest::addColumn<QString>("temp");     // null: fails
    QTest::addColumn<QString>("current");  // null: fails
    QTest::addColumn<QString>("setTemp");  // null: fails
    QTest::newRow("six pieces") << "TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C\n" << "-20.13" << "512" << "-20.000";
    // Each value fails on its own: without a sixth piece only the set temperature is lost.
    QTest::newRow("five pieces") << "a: b: \t-20.13 C: 512: x" << "-20.13" << "512" << QString();
    // The fourth piece is empty and has no first word, so the current fails, while the extra blank
    // before the 2 does no harm.
    QTest::newRow("blank current") << "a: b: 1: : x:  2\n" << "1" << QString() << "2";
    QTest::newRow("two pieces") << "a: b" << QString() << QString() << QString();
    QTest::newRow("empty line") << "" << QString() << QString() << QString();
    QTest::newRow("set temp not a number") << "a: b: 1: 2: x: abc\n" << "1" << "2" << QString();
    QTest::newRow("set temp with comma") << "a: b: 1: 2: x: 25,0\n" << "1" << "2" << QString();
    // The temperature and the current may be any word. The set temperature must read as a number,
    // and NaN passes as one here.
    QTest::newRow("values not tested as numbers") << "a: b: warm: lots: x: NaN\n" << "warm" << "lots" << "NaN";
}

void TestProtocol::tecValues()
{
    QFETCH(QString, tec);
    QFETCH(QString, temp);
    QFETCH(QString, current);
    QFETCH(QString, setTemp);
    const auto t = takeTecTemp(tec);
    const auto c = takeTecCurrent(tec);
    const auto s = takeTecTempExp(tec);
    QCOMPARE(t.has_value(), !temp.isNull());
    QCOMPARE(c.has_value(), !current.isNull());
    QCOMPARE(s.has_value(), !setTemp.isNull());
    if (t)
        QCOMPARE(*t, temp);
    if (c)
        QCOMPARE(*c, current);
    // The set temperature's word is kept as sent, so "-20.000" still has its trailing zeros.
    if (s)
        QCOMPARE(s->word, setTemp);
}

void TestProtocol::strayLines_data()
{
    QTest::addColumn<QByteArray>("line");
    // The enum travels as an int and is cast back in the test, so it needs no metatype of its own.
    QTest::addColumn<int>("awaited");
    QTest::addColumn<bool>("stray");
    const QByteArray status = "28.49; 28.50; 4.98; 5.00; -4.99; -5.00; Yes; No; No; Yes; No; Def; No\n";
    const QByteArray tec = "TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C\n";
    const int s = int(ReplyLine::Status), t = int(ReplyLine::Tec), p = int(ReplyLine::PowerIdentity),
              c = int(ReplyLine::TecIdentity);
    QTest::newRow("status line awaited") << status << s << false;
    QTest::newRow("late OK before the status line") << QByteArray("OK\n") << s << true;
    QTest::newRow("late ERR before the status line") << QByteArray("ERR\n") << s << true;
    QTest::newRow("an earlier reply's TEC line") << tec << s << true;
    QTest::newRow("an earlier reply's third line") << QByteArray("END\n") << s << true;
    QTest::newRow("empty line") << QByteArray("\n") << s << true;
    QTest::newRow("11 fields") << QByteArray("1; 2; 3; 4; 5; 6; 7; 8; 9; 10; 11\n") << s << true;
    // A missing line feed means the time-out ended the read. The same "OK" with a line feed is
    // stray, so the line feed alone decides between these rows.
    QTest::newRow("cut by the time-out: not stray") << QByteArray("OK") << s << false;
    QTest::newRow("nothing by the time-out: not stray") << QByteArray() << s << false;
    QTest::newRow("TEC line awaited") << tec << t << false;
    // The kind of line counts, not whether its values can be read: this one has no temperature and
    // is still the awaited line.
    QTest::newRow("a TEC line without its values is one") << QByteArray("TEC: fault\n") << t << false;
    QTest::newRow("OK before the TEC line") << QByteArray("OK\n") << t << true;
    QTest::newRow("a status line where the TEC line goes") << status << t << true;
    QTest::newRow("not utf-8 where the TEC line goes") << QByteArray("TEC: \xFF\n") << t << true;
    QTest::newRow("power identity") << QByteArray("VARNO NIVOR-PWR power board\n") << p << false;
    QTest::newRow("a status line before the identity") << status << p << true;
    // Each identity has to match its own board; the name of the other one makes the line stray.
    QTest::newRow("the other board's identity") << QByteArray("VARNO NIVOR-CTL\n") << p << true;
    QTest::newRow("TEC identity") << QByteArray("VARNO NIVOR-CTL TEC controller\n") << c << false;
    QTest::newRow("OK before the TEC identity") << QByteArray("OK\n") << c << true;
}

void TestProtocol::strayLines()
{
    QFETCH(QByteArray, line);
    QFETCH(int, awaited);
    QFETCH(bool, stray);
    QCOMPARE(isStrayLine(line, ReplyLine(awaited)), stray);
}

namespace {

// Fills the struct by position, so the order of the arguments must follow the order of its fields.
// Only the four fields the rows vary are parameters; kitStatus() checks some of the fixed ones,
// such as 28.01.
QuickStatus statusWith(const QString &bias, const QString &darkMode, const QString &autoMode, const QString &tec)
{
    QuickStatus s{"28.01", "28.00", "4.9", "5.0", "-4.9", "-5.0", "Yes", bias, "No", "Yes", darkMode, "No", autoMode, tec};
    return s;
}

const QString TEC = QStringLiteral("TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C\n");

} // namespace

void TestProtocol::kitStatus_data()
{
    QTest::addColumn<QuickStatus>("status");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<bool>("biasOn");
    QTest::addColumn<bool>("darkMode");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<double>("temperatureSet");

    // The auto mode arrives as "No\n", since splitting leaves the line feed on the last field, and
    // it must still read as off.
    QTest::newRow("supplies on at exactly Yes") << statusWith("Yes", "No", "No\n", TEC) << true << true << false << false << -20.0;
    QTest::newRow("a supply is off at any other word") << statusWith("yes", "No", "No", TEC) << true << false << false << false << -20.0;
    // Supplies and modes treat an unknown word in opposite ways: a supply then counts as off, a
    // mode as on.
    QTest::newRow("modes are on at anything but No") << statusWith("No", "maybe", "Auto\n", TEC) << true << false << true << true << -20.0;
    // Only four pieces, so there is no set temperature. That one missing value fails the whole
    // status, although the other fields could be read.
    QTest::newRow("TEC line too short") << statusWith("Yes", "No", "No", "TEC: OK: -20.13 C: 512 mA") << false << false << false << false << 0.0;
    QTest::newRow("set temperature not a number") << statusWith("Yes", "No", "No", "TEC: OK: -20.13 C: 512 mA: Tset: x C") << false << false << false << false << 0.0;
}

void TestProtocol::kitStatus()
{
    QFETCH(QuickStatus, status);
    QFETCH(bool, reads);
    const auto k = readKitStatus(status);
    QCOMPARE(k.has_value(), reads);
    if (!reads)
        return;
    // QTEST compares with the data column of that name, so these columns need no QFETCH.
    QTEST(k->biasOn, "biasOn");
    QTEST(k->darkMode, "darkMode");
    QTEST(k->autoMode, "autoMode");
    QTEST(k->temperatureSet, "temperatureSet");
    // The words as received stay available beside the values read from them.
    QCOMPARE(k->raw.BiasSupEn, status.BiasSupEn);
    QCOMPARE(k->vbias, std::optional<double>(28.01));
    // The temperature is kept as text, the current as a number.
    QCOMPARE(k->temperatureText, QStringLiteral("-20.13"));
    QCOMPARE(k->tecCurrent, std::optional<double>(512.0));
}

void TestProtocol::commandTaken_data()
{
    QTest::addColumn<int>("kind");
    // Used by the two setpoint kinds only; the switch kinds read the on column instead. The column
    // a kind does not use holds a filler.
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");

    using K = KitCommand::Kind;
    // The kit reports VBias set 28.00 V, Tset -20.000, bias off, amps on, DarkMode off.
    QTest::newRow("VBias as reported") << int(K::VBiasSetpoint) << 28.0 << false << QByteArray("PVB 28.0\n") << true;
    // The bytes carry 28.004, but the kit reports two decimals, so the comparison is made on
    // those: 28.004 rounds to 28.00 and counts as taken.
    QTest::newRow("VBias rounds to the same two decimals") << int(K::VBiasSetpoint) << 28.004 << false << QByteArray("PVB 28.004\n") << true;
    QTest::newRow("VBias not taken") << int(K::VBiasSetpoint) << 28.5 << false << QByteArray("PVB 28.5\n") << false;
    QTest::newRow("temperature as reported") << int(K::TemperatureSetpoint) << -20.0 << false << QByteArray("1:ST -20.0\n") << true;
    QTest::newRow("temperature not taken") << int(K::TemperatureSetpoint) << 10.0 << false << QByteArray("1:ST 10.0\n") << false;
    // The reported status has the bias supply at "No", so switching it on does not count as taken.
    // The amplifier supply stands at "Yes", which makes the next row the opposite case.
    QTest::newRow("bias on not taken") << int(K::BiasSupply) << 0.0 << true << QByteArray("PBE 1\n") << false;
    QTest::newRow("amps on taken") << int(K::AmpsSupply) << 0.0 << true << QByteArray("PAE 1\n") << true;
    QTest::newRow("DarkMode off taken") << int(K::DarkMode) << 0.0 << false << QByteArray("PDM 0\n") << true;
}

void TestProtocol::commandTaken()
{
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(bool, on);
    // Only a starting value: the switch puts the row's own command in its place. A kind without a
    // case would silently keep the bias command, so a new kind needs its own line there.
    KitCommand command = KitCommand::biasSupply(on);
    switch (KitCommand::Kind(kind)) {
    case KitCommand::Kind::VBiasSetpoint: command = KitCommand::setVBias(value); break;
    case KitCommand::Kind::TemperatureSetpoint: command = KitCommand::setTemperature(value); break;
    case KitCommand::Kind::BiasSupply: command = KitCommand::biasSupply(on); break;
    case KitCommand::Kind::AmpsSupply: command = KitCommand::ampsSupply(on); break;
    case KitCommand::Kind::DarkMode: command = KitCommand::darkMode(on); break;
    }
    // The measured bias, 28.01, differs from the set value, 28.00, on purpose of the rows: a
    // command for 28.0 is taken only if it is compared with the set value.
    const auto status = readKitStatus({"28.01", "28.00", "4.9", "5.0", "-4.9", "-5.0", "Yes", "No", "No", "Yes", "No", "No",
                                       "No\n", "TEC: OK: -20.13 C: 512 mA: Tset: -20.000 C\n"});
    // Leaves the test on failure, before the status is dereferenced below.
    QVERIFY(status);
    QTEST(command.bytes(), "bytes");
    QTEST(command.takenBy(*status), "taken");
}

// Runs without any application object, which is enough here because the tested functions only turn
// text and bytes into values and back.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
