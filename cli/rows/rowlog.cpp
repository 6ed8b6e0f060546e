/*
 * Carries a logging run from its options to its exit code. The options pick the target and the
 * pace, ReadingGrid says when the next reading is due, and RowLog writes the rows and words the
 * endings. writeStart() belongs before the first writeRow(), and after either returns false
 * writeFailed() gives the message and the code. RowLog keeps references to the file, the options
 * and the run context, so these must outlive it. m_lastRow, reset by the start and by each row
 * written, is what a silent kit is measured against.
 */
#include "rowlog.h"

#include "output/words.h"

#include "moves/exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/output.h"
#include "output/utctime.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double DEFAULT_MAX_GAP = 10.0;
constexpr double GAP_INTERVALS = 5.0;

Clock::duration fromSeconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }


} // namespace

// An interval of 1 s gives max(10, 5) = 10 s, one of 3 s gives 15 s. Without the scaling, a long
// interval would exceed the limit between two good rows. A --max-gap given by the user is taken as
// it is, even when shorter than the interval.
double RowLogOptions::maxGap() const
{
    return maxGapSeconds.value_or(std::max(DEFAULT_MAX_GAP, GAP_INTERVALS * intervalSeconds));
}

// CLI11 fills options while it parses, after this call has returned, so options must still exist
// then.
void addRowLogOptions(CLI::App &sub, RowLogOptions &options, bool fileRequired)
{
    auto *file = sub.add_option("file", options.path,
                                fileRequired ? "a new file (never overwritten), or - for standard output"
                                             : "a new file (never overwritten), or - for standard output (the "
                                               "default)")
                     ->type_name("FILE|-");
    // With an optional file, a path the caller has already set stays the default; only an empty
    // one becomes standard output.
    if (fileRequired)
        file->required();
    else if (options.path.empty())
        options.path = "-";
    addWord(sub, "--format", options.format, {"csv", "jsonl"},
            "csv (default: # lines, a header, a row a line) or jsonl (one JSON object a line)");
    addNumber(
        sub, "--interval", options.intervalSeconds,
        [](const std::string &text) { return secondsNumber(text, "--interval", Zero::Allowed); },
        "seconds between rows; 0: as fast as the kit answers (default 1)")
        ->type_name("S");
    addNumber(
        sub, "--duration", options.durationSeconds,
        [](const std::string &text) { return secondsNumber(text, "--duration", Zero::Refused); },
        "stop after S seconds (exit 0); default: until Ctrl-C")
        ->type_name("S");
    addNumber(
        sub, "--max-gap", options.maxGapSeconds,
        [](const std::string &text) { return secondsNumber(text, "--max-gap", Zero::Refused); },
        "end with exit 4 after S seconds without a row (default 10 s, or 5 intervals when longer)")
        ->type_name("S");
    addNumber(
        sub, "--off-after-temp-loss", options.offAfterTempLossSeconds,
        [](const std::string &text) { return secondsNumber(text, "--off-after-temp-loss", Zero::Refused); },
        "once TempOK has been No for S seconds with the bias supply on: ramp the bias set point to 0 V and "
        "switch the bias supply off, as evalkit off does, and end with exit 3")
        ->type_name("S");
}

std::string openRowLog(const RowLogOptions &options, CsvFile &file)
{
    if (options.path == "-") {
        file.useStdout();
        return {};
    }
    return file.create(options.path);
}

// The grid starts at construction, so time spent between that and the first reading counts against
// the duration. Without a duration m_end stays empty and the grid has no end.
ReadingGrid::ReadingGrid(const RowLogOptions &options)
    : m_start(Clock::now()), m_interval(fromSeconds(options.intervalSeconds)), m_next(m_start)
{
    if (options.durationSeconds)
        m_end = m_start + fromSeconds(*options.durationSeconds);
}

// Points stay at whole intervals from the start, so delays do not add up. With 1 s intervals,
// m_next at 1 s and now at 3.4 s, the first step gives 2 s; that has passed, so (1.4 / 1, whole
// part 1) + 1 = 2 more intervals give 4 s. A point equal to now counts as passed. Interval 0 would
// divide by zero here and has its own branch: the next reading is due at once.
ReadingGrid::Clock::time_point ReadingGrid::advance(Clock::time_point now)
{
    if (m_interval.count() > 0) {
        m_next += m_interval;
        if (m_next <= now)
            m_next += ((now - m_next) / m_interval + 1) * m_interval;
    } else {
        m_next = now;
    }
    // Only the returned time is cut to the end; a caller that waits for it then finds ended()
    // true.
    return m_end ? std::min(m_next, *m_end) : m_next;
}

// Progress is also off when the rows themselves go to a terminal, where a line rewritten in place
// would mix with them.
RowLog::RowLog(CsvFile &file, const RowLogOptions &options, const RunContext &context)
    : m_file(file), m_options(options), m_context(context),
      m_progress(progressMode(context.quiet || (file.isStdout() && isatty(STDOUT_FILENO)), false)),
      m_lastRow(Clock::now())
{
}

std::string RowLog::rowsText() const
{
    return std::to_string(m_rows) + (m_rows == 1 ? " row" : " rows")
           + (m_file.isStdout() ? " written to standard output" : " in " + m_file.path());
}

bool RowLog::writeStart(const std::vector<std::string> &comments, const std::vector<std::string> &columns)
{
    // The wait for the first row counts from here, so time spent between construction and the
    // start does not use up the allowed gap. JSON lines write nothing yet, so a target that cannot
    // be written shows only at the first row.
    m_lastRow = Clock::now();
    if (jsonLines())
        return true;
    for (const auto &comment : comments)
        if (!m_file.writeComment(comment))
            return false;
    return m_file.writeRecord(columns);
}

bool RowLog::writeRow(const std::vector<std::string> &fields, const std::string &jsonLine)
{
    // A failed write leaves the count and the time alone, so the closing messages count whole rows
    // only.
    if (!(jsonLines() ? m_file.writeLine(jsonLine) : m_file.writeRecord(fields)))
        return false;
    ++m_rows;
    m_lastRow = Clock::now();
    return true;
}

int RowLog::writeFailed()
{
    // Ends the live line first, so that the message starts on a line of its own.
    m_progress.finish();
    if (m_file.isStdout())
        return stdoutFailed(m_file.error());
    std::fprintf(stderr,
                 "evalkit: writing %s failed: %s; it ends with its last whole row (%lld %s); free space on its "
                 "disk or log to another file\n",
                 m_file.path().c_str(), std::strerror(m_file.error()), m_rows, m_rows == 1 ? "row" : "rows");
    m_file.close();
    return exitcode::KitFailure;
}

// Sorts a failed exchange: an abort or a failed port ends the run at once, anything else is noted
// and tolerated until the last row is too old. nullopt tells the caller to go on with the next
// reading.
std::optional<int> RowLog::exchangeFailed(Kit &session, const Kit::Status &status,
                                          std::chrono::system_clock::time_point time)
{
    const std::string port = m_context.kit.linkName.toStdString();
    // Asked first, so that a second Ctrl-C counts as an interrupt and not as a lost link. Unlike
    // the endings below, this one prints nothing and leaves the file open for the caller.
    if (abortRequested())
        return exitcode::Interrupted;
    if (portFailed(session, status)) {
        m_progress.note("evalkit: link lost on " + port + " (" + failureText(status).toStdString() + "); "
                        + rowsText() + "; " + linkAdvice(m_context.kit).toStdString());
        m_file.close();
        return exitcode::LinkLost;
    }
    // No row is made up for it: the gap shows in the times.
    m_progress.note("evalkit: " + utcText(time) + ": a status exchange failed (" + failureText(status).toStdString()
                    + "); no row written");
    // Measured in time since the last row, not in failures, and only when an exchange has failed:
    // with a limit of 10 s, failures at 4 s and 9 s go on and one at 12 s ends the run.
    if (secondsSince(m_lastRow) >= m_options.maxGap()) {
        m_progress.note("evalkit: the kit on " + port + " gave no usable status for " + secondsWords(m_options.maxGap())
                        + " (--max-gap); " + rowsText() + "; "
                        + (flooded(status) ? floodAdvice().toStdString()
                                           : m_context.kit.viaDevice
                                               ? linkAdvice(m_context.kit).toStdString()
                                               : std::string("check that the kit is powered and its USB cable")));
        m_file.close();
        return exitcode::LinkLost;
    }
    return std::nullopt;
}

int RowLog::fail(int code, const std::string &message)
{
    m_progress.finish();
    m_file.close();
    std::fprintf(stderr, "evalkit: %s; %s\n", message.c_str(), rowsText().c_str());
    return code;
}

int RowLog::finish(int code, const std::string &note)
{
    m_progress.finish();
    // Closing can be the moment a write error such as a full disk shows, so its failure replaces
    // the caller's code and closing line with those of writeFailed().
    if (!m_file.close())
        return writeFailed();
    if (!m_context.quiet)
        std::fprintf(stderr, "evalkit: %s%s\n", rowsText().c_str(), note.c_str());
    return code;
}
