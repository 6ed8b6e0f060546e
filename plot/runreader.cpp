/*
 * Turns bytes into the rows of a RunData. feed() cuts the input at line ends and passes whole
 * lines to readLine(), which tells comments, the header and rows apart; the first line that is
 * neither blank nor a comment settles whether CSV or JSON is read from then on. Both row readers
 * gather their values in m_row and end in addRowValues(), which gives every column one value, so
 * that all columns stay as long as timeMs. A row is given up only before its cells are read, so
 * none is stored by half.
 */
#include "runreader.h"

#include "runformat/runcolumns.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Limits the memory a badly broken file can take with its reasons; issueCount goes on counting
// past it.
constexpr std::size_t KEPT_ISSUES = 200;

// The columns evalkit writes as numbers or flags: a text in one of them is a
// fault. Other columns (a newer program's) are numbers when their first value is.
bool knownNumberColumn(const QString &name)
{
    // Held in a variable because constData() points into it for both lookups.
    const QByteArray key = name.toUtf8();
    return runcolumns::listed(runcolumns::NUMBER_COLUMNS, key.constData())
           || runcolumns::listed(runcolumns::FLAG_COLUMNS, key.constData())
           || name.startsWith(QLatin1String(runcolumns::RESULT_PREFIX));
}

// Columns of words evalkit writes: never drawn, never a fault.
bool knownTextColumn(const QString &name)
{
    return runcolumns::listed(runcolumns::TEXT_COLUMNS, name.toUtf8().constData());
}

// The texts a JSON line carries about the kit rather than a reading.
bool kitTextKey(const QString &key)
{
    return key == QLatin1String("port") || key == QLatin1String("usb_serial") || key == QLatin1String("power_firmware")
           || key == QLatin1String("tec_firmware");
}

// Quotes a piece of the input for a report, cut to 40 characters so that a huge field does not
// fill the message.
QString shown(std::string_view text)
{
    QString s = QString::fromUtf8(text.data(), int(text.size()));
    if (s.size() > 40)
        s = s.left(40) + QStringLiteral("...");
    return u'"' + s + u'"';
}

// Reads exactly count digits from position at, with no sign or space allowed. value may hold a
// partial number when the result is false.
bool digits(std::string_view s, std::size_t at, std::size_t count, int &value)
{
    if (at + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d)
{
    // The year is taken to start in March, so that the leap day is its last day and the month
    // lengths follow one formula. January and February belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    // Days since 1 March. For 1970-01-01 y is now 1969 and the month counts as 10: (153 * 10 + 2)
    // / 5 = 306. With era 4 and yoe 369, doe is 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

bool parseUtcTime(std::string_view text, double &ms)
{
    text = trimmedField(text);
    // The form evalkit writes, read by hand: QDateTime is ten times slower.
    int y, mo, d, h, mi, s;
    // The length is tested first, so that every fixed position up to text[19] exists. A second of
    // 60 is let through for leap seconds: 23:59:60 gives the same value as 00:00:00 of the next
    // day.
    if (text.size() >= 20 && text.back() == 'Z' && digits(text, 0, 4, y) && text[4] == '-' && digits(text, 5, 2, mo)
        && text[7] == '-' && digits(text, 8, 2, d) && (text[10] == 'T' || text[10] == ' ') && digits(text, 11, 2, h)
        && text[13] == ':' && digits(text, 14, 2, mi) && text[16] == ':' && digits(text, 17, 2, s) && mo >= 1
        && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 61) {
        double fraction = 0;
        std::size_t at = 19;
        if (text[at] == '.') {
            // The first digit after the point is worth 100 ms, the next 10, then 1: ".123" gives
            // 100 + 20 + 3 = 123. Further digits add parts of a millisecond.
            double scale = 100;
            for (++at; at < text.size() - 1 && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
                fraction += (text[at] - '0') * scale;
        }
        // Only the Z may be left here; any other rest sends the text to QDateTime below.
        if (at == text.size() - 1) {
            ms = double(daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000.0 + fraction;
            return true;
        }
    }
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(text.data(), int(text.size())), Qt::ISODateWithMs);
    if (!t.isValid())
        return false;
    ms = double(t.toMSecsSinceEpoch());
    return true;
}

void RunReader::feed(const char *bytes, std::size_t size)
{
    if (m_rejected)
        return;
    std::size_t start = 0;
    // A line begun in an earlier piece is completed first. After "ab", the piece "c\nd" gives the
    // line "abc", and "d" waits in m_pending.
    if (!m_pending.empty()) {
        const void *end = std::memchr(bytes, '\n', size);
        // m_pending itself never holds a line end, so only the new bytes are searched, however
        // many pieces a long line comes in.
        if (!end) {
            m_pending.append(bytes, size);
            return;
        }
        const std::size_t n = std::size_t(static_cast<const char *>(end) - bytes);
        m_pending.append(bytes, n);
        readLine(m_pending);
        m_pending.clear();
        start = n + 1;
    }
    // A line that lies whole in this piece is read where it is, without a copy; the view is good
    // only during the call. The header can reject the input halfway, so that is tested for each
    // line.
    while (start < size && !m_rejected) {
        const void *end = std::memchr(bytes + start, '\n', size - start);
        if (!end) {
            m_pending.assign(bytes + start, size - start);
            return;
        }
        const std::size_t n = std::size_t(static_cast<const char *>(end) - (bytes + start));
        readLine(std::string_view(bytes + start, n));
        start += n + 1;
    }
}

void RunReader::finish()
{
    if (m_pending.empty() || m_rejected)
        return;
    // readLine() never saw this line, so it is counted here for the report to carry its number.
    ++m_line;
    report(QStringLiteral("the last line has no line end (the run was cut while writing it); left out"));
    m_pending.clear();
}

void RunReader::report(const QString &reason)
{
    // The number reported is m_line, so the line must be counted before anything about it is
    // reported.
    ++m_data.issueCount;
    if (m_data.issues.size() < KEPT_ISSUES)
        m_data.issues.push_back({m_line, reason});
}

void RunReader::readLine(std::string_view line)
{
    ++m_line;
    // Measured before the "\r" is taken off and with 1 for the line end, so that m_bytesSeen can
    // be compared with the input's size in makeRoom().
    m_lineBytes = line.size() + 1;
    m_bytesSeen += m_lineBytes;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A blank line is left out without a report, but it has been counted, so later line numbers
    // still match the file.
    if (trimmedField(line).empty())
        return;
    if (line.front() == '#') {
        readComment(line.substr(1));
        return;
    }
    if (!m_headerSeen) {
        // A JSON line is already a row, so it goes on to readJsonRow() below; a CSV header holds
        // no values and ends here.
        if (trimmedField(line).front() == '{') {
            m_headerSeen = true;
            m_data.jsonLines = true;
            m_data.kind = RunKind::TimeRun;
        } else {
            readHeader(line);
            return;
        }
    }
    if (m_data.jsonLines)
        readJsonRow(line);
    else
        readCsvRow(line);
}

void RunReader::readComment(std::string_view text)
{
    const QString comment = QString::fromUtf8(text.data(), int(text.size())).trimmed();
    m_data.comments << comment;
    // Split at the first ": " only, so a value may contain another one. Where a key comes twice,
    // the later line wins.
    const int colon = comment.indexOf(QLatin1String(": "));
    if (colon < 0)
        return;
    const QString key = comment.left(colon), value = comment.mid(colon + 2);
    if (key == QLatin1String("usb_serial"))
        m_data.kitSerial = value;
    else if (key == QLatin1String("power_firmware"))
        m_data.powerFirmware = value;
    else if (key == QLatin1String("tec_firmware"))
        m_data.tecFirmware = value;
    else if (key == QLatin1String("command"))
        m_data.command = value;
}

int RunReader::addColumn(const QString &name)
{
    RunColumn column;
    column.name = name;
    column.text = knownTextColumn(name);
    // Rows already kept get a missing value, so that the new column is as long as timeMs: a JSON
    // key first met in the fifth row starts with four NaN. The lists below grow along with
    // columns, since all are used with the same index.
    column.values.assign(m_data.rows(), RunData::missing);
    m_data.columns.push_back(std::move(column));
    m_strict.push_back(knownNumberColumn(name));
    m_row.push_back(RunData::missing);
    m_wordIndex.emplace_back();
    return int(m_data.columns.size()) - 1;
}

void RunReader::takeWord(int c, const QString &word)
{
    if (word.isEmpty())
        return;
    RunColumn &column = m_data.columns[std::size_t(c)];
    QHash<QString, int> &index = m_wordIndex[std::size_t(c)];
    // The hash finds a known word without walking the list. "hold", "step", "hold" are stored as
    // 0, 1, 0, and words keeps the two texts in that order.
    auto it = index.constFind(word);
    if (it == index.constEnd()) {
        it = index.insert(word, int(column.words.size()));
        column.words << word;
    }
    m_row[std::size_t(c)] = float(*it);
}

void RunReader::readHeader(std::string_view line)
{
    m_fields.split(line);
    bool hasTime = false;
    // Looked for before any column is added, so that a rejected input leaves no columns behind.
    for (const auto n : m_fields)
        hasTime = hasTime || trimmedField(n) == "time_utc";
    if (!hasTime) {
        report(QStringLiteral("not a log, sweep or track of evalkit: the first line that is no \"#\" line "
                              "should be a header with a time_utc column"));
        m_rejected = true;
        return;
    }
    m_headerSeen = true;
    bool point = false, setPoint = false;
    for (const auto raw : m_fields) {
        const auto n = trimmedField(raw);
        const QString name = QString::fromUtf8(n.data(), int(n.size()));
        if (name == QLatin1String("time_utc")) {
            // Keeps the field's place, so that m_columnOf has one entry per header field;
            // readCsvRow() compares each row's field count with its size.
            m_columnOf.push_back(-1);
            continue;
        }
        point = point || name == QLatin1String("point");
        setPoint = setPoint || name.endsWith(QLatin1String("_point_V"));
        m_columnOf.push_back(addColumn(name));
    }
    // Both columns are needed for a sweep; either one alone makes a time run.
    m_data.kind = point && setPoint ? RunKind::Sweep : RunKind::TimeRun;
}

bool RunReader::takeTime(std::string_view text, double &ms)
{
    if (!parseUtcTime(text, ms)) {
        report(QStringLiteral("time_utc %1 is not a time; the row is left out").arg(shown(text)));
        return false;
    }
    // Keeps timeMs ascending, as reduceTrace() requires of its xs. Equal times pass, and the
    // comparison is with the last row kept, not with one left out.
    if (!m_data.timeMs.empty() && ms < m_data.timeMs.back()) {
        report(QStringLiteral("time_utc %1 is earlier than the row before; the row is left out").arg(shown(text)));
        return false;
    }
    return true;
}

void RunReader::makeRoom()
{
    const std::size_t rows = m_data.rows();
    // Does nothing while there is room or when no size was given; the vectors then grow by
    // themselves.
    if (m_expectedBytes <= 0 || rows < m_data.timeMs.capacity())
        return;
    // Room for the rows the input holds, from its size and the rows read so
    // far (a row of evalkit is never under 25 bytes: its time alone takes
    // 24), with a little to spare, so that no column doubles past the input.
    const double rowBytes =
        std::max(25.0, rows == 0 ? double(m_lineBytes) : double(m_rowBytes) / double(rows));
    // The row being read is not stored yet, so its bytes count as still to come. With 10100 bytes
    // expected, a 100-byte header and a first row of 100 bytes, 10000 are left, which makes room
    // for 10000 / 100 * 1.05 + 1 = 106 rows.
    const double left = std::max(0.0, double(m_expectedBytes) - double(m_bytesSeen - m_lineBytes));
    // A followed file that outgrew its size: steps of an eighth at least.
    const auto room = std::max(rows + std::size_t(left / rowBytes * 1.05) + 1, rows + rows / 8 + 1);
    m_data.timeMs.reserve(room);
    for (auto &column : m_data.columns)
        column.values.reserve(room);
}

void RunReader::addRowValues(double timeMs)
{
    makeRoom();
    // Added only after makeRoom(), which divides m_rowBytes by the rows already stored; both must
    // cover the same rows.
    m_rowBytes += m_lineBytes;
    m_data.timeMs.push_back(timeMs);
    for (std::size_t c = 0; c < m_row.size(); ++c) {
        m_data.columns[c].values.push_back(m_row[c]);
        // Cleared for the next row, or a cell that is empty there would repeat this row's value.
        m_row[c] = RunData::missing;
    }
}

void RunReader::readCsvRow(std::string_view line)
{
    if (!m_fields.split(line)) {
        report(QStringLiteral("a quote is not closed; the row is left out"));
        return;
    }
    if (m_fields.size() != m_columnOf.size()) {
        report(QStringLiteral("%1 fields where the header has %2; the row is left out")
                   .arg(m_fields.size())
                   .arg(m_columnOf.size()));
        return;
    }
    double time = 0;
    // The time is settled in a pass of its own, because readCell() writes to m_row and may add
    // words: a row given up after that would leave its values to the next one.
    for (std::size_t f = 0; f < m_fields.size(); ++f)
        if (m_columnOf[f] < 0 && !takeTime(m_fields[f], time))
            return;
    for (std::size_t f = 0; f < m_fields.size(); ++f)
        if (const int c = m_columnOf[f]; c >= 0)
            readCell(c, m_fields[f]);
    addRowValues(time);
}

void RunReader::readCell(int c, std::string_view field)
{
    RunColumn &column = m_data.columns[std::size_t(c)];
    double value;
    // A number as evalkit writes it goes straight in; anything else is
    // trimmed first (an empty cell, a word, a number with spaces around it).
    if (!column.text && !field.empty() && parseCsvNumber(field, value)) {
        m_row[std::size_t(c)] = float(value);
        return;
    }
    // An empty cell returns just below without a report, and m_row keeps its missing value.
    const std::string_view text = trimmedField(field);
    if (text.empty())
        return;
    // A word turns a column into words only while no number has been stored in it and its name is
    // not a known number column. Empty cells before it do not matter, as NaN means "no word" too.
    // After a 3.5, the word "ok" is reported instead, and the rest of the row is kept.
    if (column.text) {
        takeWord(c, QString::fromUtf8(text.data(), int(text.size())));
    } else if (!m_strict[std::size_t(c)]
               && std::all_of(column.values.begin(), column.values.end(), [](float v) { return std::isnan(v); })) {
        column.text = true; // a column of words: its first value says so
        takeWord(c, QString::fromUtf8(text.data(), int(text.size())));
    } else {
        report(QStringLiteral("%1 in %2 is not a number; the cell is left empty").arg(shown(text), column.name));
    }
}

void RunReader::readJsonRow(std::string_view line)
{
    QJsonParseError error;
    // fromRawData() makes no copy, so the bytes of line must stay in place until the parsing is
    // done.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), int(line.size())), &error);
    // Also true for valid JSON that is no object, such as an array; error tells the two cases
    // apart.
    if (!document.isObject()) {
        report(error.error != QJsonParseError::NoError
                   ? QStringLiteral("not JSON (%1 at character %2); the line is left out")
                         .arg(error.errorString())
                         .arg(error.offset + 1)
                   : QStringLiteral("not a JSON object; the line is left out"));
        return;
    }
    const QJsonObject object = document.object();
    const QJsonValue timeValue = object.value(QLatin1String("time_utc"));
    if (!timeValue.isString()) {
        report(QStringLiteral("no time_utc; the line is left out"));
        return;
    }
    // Kept in a variable because the view passed to takeTime() points into it.
    const QByteArray timeText = timeValue.toString().toUtf8();
    double time = 0;
    // Comes before any value is taken, for the same reason as in readCsvRow().
    if (!takeTime(std::string_view(timeText.constData(), std::size_t(timeText.size())), time))
        return;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String("time_utc"))
            continue;
        if (kitTextKey(key)) {
            // Taken only until a first row is stored; in later lines these keys are passed over,
            // so they never become columns.
            if (m_data.rows() == 0 && it->isString()) {
                if (key == QLatin1String("usb_serial"))
                    m_data.kitSerial = it->toString();
                else if (key == QLatin1String("power_firmware"))
                    m_data.powerFirmware = it->toString();
                else if (key == QLatin1String("tec_firmware"))
                    m_data.tecFirmware = it->toString();
            }
            continue;
        }
        int c = m_data.columnIndex(key);
        if (c < 0)
            c = addColumn(key);
        // Fetched only after addColumn(), which may move the columns and leave an older reference
        // pointing at freed memory.
        RunColumn &column = m_data.columns[std::size_t(c)];
        if (column.text) {
            // A number in a column of words is kept as its text, since values holds word indexes
            // there.
            if (it->isString() || it->isDouble())
                takeWord(c, it->isString() ? it->toString() : QString::number(it->toDouble()));
        } else if (it->isDouble())
            m_row[std::size_t(c)] = float(it->toDouble());
        else if (it->isBool())
            m_row[std::size_t(c)] = it->toBool() ? 1.0f : 0.0f;
        else if (it->isString() && !m_strict[std::size_t(c)]
                 && std::all_of(column.values.begin(), column.values.end(), [](float v) { return std::isnan(v); })) {
            // Same rule as in readCell(): the first value is a word, so the column is one of
            // words.
            column.text = true;
            takeWord(c, it->toString());
        } else if (!it->isNull())
            report(QStringLiteral("%1 is not a number; the value is left out").arg(key));
    }
    // Keys this object lacks, and those that are null, are stored as missing.
    addRowValues(time);
}
