#pragma once
// One run as read from a file of evalkit (log, sweep or track): the "#" lines,
// the time of every row, and each column's values. Numbers are kept as float
// (the kit sends at most five significant digits) so that a week of rows at
// one a second fits in well under 150 MB; times are milliseconds since 1970.

#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

struct RunColumn {
    QString name;          // as in the header: "vbias_V"
    bool text = false;     // a column of words (a track's "action"), not drawn
    // One per row; NaN where the cell is empty or was not a number. In a
    // column of words: the row's word as an index into words.
    std::vector<float> values;
    QStringList words;     // a column of words: each different word once

    QString textAt(std::size_t row) const
    {
        const float v = values[row];
        return text && !std::isnan(v) ? words.value(int(v)) : QString();
    }
};

struct ReadIssue {
    qint64 line = 0; // 1-based line in the file
    QString reason;
};

enum class RunKind { Unknown, TimeRun, Sweep };

// A number no other run read in this process has: what tells a run read
// again from the one before, even where it took the same memory.
std::uint64_t newRunGeneration();

struct RunData {
    static constexpr float missing = std::numeric_limits<float>::quiet_NaN();

    std::uint64_t generation = newRunGeneration();
    RunKind kind = RunKind::Unknown;
    bool jsonLines = false;
    QStringList comments;         // the "#" lines without "# "
    QString kitSerial, powerFirmware, tecFirmware, command; // from the comments or the first JSON object
    std::vector<double> timeMs;   // per row
    std::vector<RunColumn> columns;
    std::vector<ReadIssue> issues; // the first ones; issueCount counts them all
    qint64 issueCount = 0;
    // Chosen after reading (ivsweep.h): a sweep drawn against this column
    // rather than its set point (an I-V curve against vbias_V), and its
    // captured current.
    QString xColumn, currentColumn;

    std::size_t rows() const { return timeMs.size(); }
    int columnIndex(const QString &name) const;
    const RunColumn *column(const QString &name) const;
    // The column a sweep is drawn against ("vbias_point_V", or xColumn); null for a time run.
    const RunColumn *sweepAxis() const;
    // The usual step between rows, for telling a gap from a slow row: the
    // median of the first steps (0 with fewer than two rows).
    double typicalStepMs() const;
};

// The unit a column name ends in ("vbias_V" → "V", "temp_C" → "°C",
// "tec_current_mA" → "mA"); empty when it ends in none we know.
QString unitOf(const QString &column);
// The name without its unit: "vbias_set_V" → "vbias_set"; what --traces and the
// legend use.
QString traceName(const QString &column);
// A column of 0 and 1 (the kit's Yes/No words): drawn as bands, not lines.
bool isFlagColumn(const QString &column);

// What was left out, for the reader: "line 7: 3 fields where the header has
// 17; the row is left out", at most maxLines of them, then how many more.
QString issueSummary(const RunData &run, int maxLines);
