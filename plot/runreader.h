#pragma once
// Reads a run written by evalkit as it arrives, in pieces of any size: CSV
// (log, sweep, track; "#" lines, then a header) or JSON lines (log --format
// jsonl). Only whole lines are read; a last line without its line end waits
// for the rest. A bad line (wrong field count, a text where a number belongs,
// no time) is left out and reported with its line number; nothing is fatal.

#include "runformat/csvfields.h"
#include "rundata.h"

#include <QHash>

#include <string>
#include <string_view>

class RunReader {
public:
    explicit RunReader(RunData &data) : m_data(data) {}

    void feed(const char *bytes, std::size_t size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), std::size_t(bytes.size())); }
    // The input has ended: a last line without a line end is reported and left out.
    void finish();
    // The input's size, where known: room for its rows is made once the
    // first row shows how long a row is, instead of growing step by step.
    void expectBytes(qint64 bytes) { m_expectedBytes = bytes; }

    // The input is not a file of evalkit (no time_utc in its header): the
    // rest is not read.
    bool rejected() const { return m_rejected; }
    // Bytes of a line still waiting for its line end.
    std::size_t waitingBytes() const { return m_pending.size(); }
    qint64 linesRead() const { return m_line; }

private:
    void readLine(std::string_view line);
    void readComment(std::string_view text);
    void readHeader(std::string_view line);
    void readCsvRow(std::string_view line);
    void readJsonRow(std::string_view line);
    bool takeTime(std::string_view text, double &ms);
    void readCell(int column, std::string_view field);
    void makeRoom();
    void addRowValues(double timeMs);
    int addColumn(const QString &name);
    // Keeps a word of a column of words for the row being read.
    void takeWord(int column, const QString &word);
    void report(const QString &reason);

    RunData &m_data;
    std::string m_pending;
    qint64 m_line = 0;
    bool m_headerSeen = false;
    bool m_rejected = false;
    std::vector<int> m_columnOf;    // CSV field → column in m_data (-1: time_utc)
    std::vector<bool> m_strict;     // per column: a known number column, where a text is a fault
    std::vector<float> m_row;       // the row being read, per column
    std::vector<QHash<QString, int>> m_wordIndex; // per column of words: each word's index in its words
    CsvFields m_fields; // the line being read, split in place
    qint64 m_expectedBytes = 0;
    std::size_t m_lineBytes = 0; // of the line being read
    std::size_t m_bytesSeen = 0; // of all lines so far, the one being read too
    std::size_t m_rowBytes = 0;  // of the rows kept
};

// "2026-03-04T12:00:00.123Z" (and other ISO 8601 forms with an offset) as
// milliseconds since 1970; false when the text is no such time.
bool parseUtcTime(std::string_view text, double &ms);
