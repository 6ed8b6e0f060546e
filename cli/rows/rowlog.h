#pragma once
// What `log` and `track` share: rows to a new file or to standard output, as
// CSV (# lines, a header, a row a line) or JSON lines; readings on a fixed
// grid of intervals; and the endings of such a run with their exit codes (a
// full disk, a closed standard output, a lost link, a kit silent for longer
// than --max-gap, a stop signal).

#include "output/csvfile.h"
#include "link/kit.h"
#include "output/progress.h"
#include "run/runcontext.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct RowLogOptions {
    std::string path;       // "-": standard output
    std::string format = "csv"; // or "jsonl"
    double intervalSeconds = 1.0;
    std::optional<double> durationSeconds;
    std::optional<double> maxGapSeconds;
    // The TempOK interlock: the safe state once TempOK has been No this long
    // with the bias supply on; empty: never.
    std::optional<double> offAfterTempLossSeconds;

    bool jsonLines() const { return format == "jsonl"; }
    // Without --max-gap: 10 s, or five intervals when that is longer.
    double maxGap() const;
};

// FILE|- (standard output when not given, unless required), --format,
// --interval, --duration, --max-gap and --off-after-temp-loss.
void addRowLogOptions(CLI::App &sub, RowLogOptions &options, bool fileRequired = true);

// Before the port is touched: standard output, or the new file created.
// Empty, or why the run cannot start.
std::string openRowLog(const RowLogOptions &options, CsvFile &file);

// The next reading on a fixed grid from the start: a late exchange skips to
// the next free point rather than bunching rows; the grid ends at the
// duration.
class ReadingGrid {
public:
    using Clock = std::chrono::steady_clock;
    explicit ReadingGrid(const RowLogOptions &options);

    Clock::time_point start() const { return m_start; }
    bool ended(Clock::time_point now) const { return m_end && now >= *m_end; }
    // The time of the reading after the one just taken (no later than the end).
    Clock::time_point advance(Clock::time_point now);

private:
    Clock::time_point m_start;
    Clock::duration m_interval;
    std::optional<Clock::time_point> m_end;
    Clock::time_point m_next;
};

class RowLog {
public:
    RowLog(CsvFile &file, const RowLogOptions &options, const RunContext &context);

    Progress &progress() { return m_progress; }
    bool jsonLines() const { return m_options.jsonLines(); }
    long long rows() const { return m_rows; }
    // "12 rows in run.csv", "1 row written to standard output".
    std::string rowsText() const;

    // The # lines and the header (CSV only: JSON lines carry their keys).
    bool writeStart(const std::vector<std::string> &comments, const std::vector<std::string> &columns);
    // One row: its CSV fields, or its JSON line (a line feed at its end).
    bool writeRow(const std::vector<std::string> &fields, const std::string &jsonLine);
    // After a write failed: the message and the exit code (1 for a file,
    // cut back to its last whole row; as stdoutFailed for standard output).
    int writeFailed();

    // A status exchange that failed at `time`: a note, and the exit code when
    // it ends the run (130 for a second Ctrl-C, 4 for a port that failed or
    // a kit with no usable status for longer than --max-gap).
    std::optional<int> exchangeFailed(Kit &session, const Kit::Status &status,
                                      std::chrono::system_clock::time_point time);

    // The regular end: the file closed, the closing line (with `note`
    // appended) unless quiet, and code, or the exit code of a failed close.
    int finish(int code, const std::string &note = {});
    // An end in failure: the file closed, `message` and the rows on one line
    // whatever --quiet says, and code.
    int fail(int code, const std::string &message);

private:
    CsvFile &m_file;
    const RowLogOptions &m_options;
    const RunContext &m_context;
    Progress m_progress;
    long long m_rows = 0;
    std::chrono::steady_clock::time_point m_lastRow;
};
