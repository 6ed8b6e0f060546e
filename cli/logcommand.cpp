// evalkit log FILE|-: one row of status per interval, as CSV or JSON lines.
#include "commandlist.h"
#include "csvfile.h"
#include "exchangefailure.h"
#include "exitcode.h"
#include "interrupt.h"
#include "logrow.h"
#include "numberarguments.h"
#include "numbers.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "statusformat.h"
#include "statussummary.h"
#include "utctime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Without --max-gap: 10 s, or five intervals when that is longer.
constexpr double DEFAULT_MAX_GAP = 10.0;
constexpr double GAP_INTERVALS = 5.0;

// The cast cuts off fractions of a clock tick, so a positive value smaller than one tick becomes
// zero and counts as no interval.
Clock::duration fromSeconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

std::string secondsText(double seconds) { return numberText(seconds).toStdString() + " s"; }

struct LogOptions {
    std::string path;           // "-": standard output
    bool jsonLines = false;     // --format jsonl
    double intervalSeconds = 1.0;
    std::optional<double> durationSeconds;
    std::optional<double> maxGapSeconds;

    // A value given with --max-gap wins even when it is shorter than the default. Without one, an
    // interval of 1 s gives 10 s and an interval of 3 s gives 15 s.
    double maxGap() const
    {
        return maxGapSeconds.value_or(std::max(DEFAULT_MAX_GAP, GAP_INTERVALS * intervalSeconds));
    }
};

// One run of the log over an open session. It keeps references to the session, context, file and
// options, so all four must outlive it.
class LogRun {
public:
    // Progress is also held back when the rows themselves go to a terminal, where the two would
    // mix. With standard output piped or redirected it stays on.
    LogRun(KitSession &session, const RunContext &context, CsvFile &file, const LogOptions &options)
        : m_session(session), m_context(context), m_file(file), m_options(options),
          m_progress(progressMode(context.quiet || (file.isStdout() && isatty(STDOUT_FILENO)), false))
    {
    }

    int run();

private:
    bool writeStart(std::chrono::system_clock::time_point start);
    bool writeRow(std::chrono::system_clock::time_point time, const KitStatus &status);
    int writeFailed();
    std::string rowsText() const
    {
        return std::to_string(m_rows) + (m_rows == 1 ? " row" : " rows")
               + (m_file.isStdout() ? " written to standard output" : " in " + m_file.path());
    }

    KitSession &m_session;
    const RunContext &m_context;
    CsvFile &m_file;
    const LogOptions &m_options;
    Progress m_progress;
    // Raised only after a row was written, so the count in a failure message leaves out the row
    // that failed.
    long long m_rows = 0;
};

// Writes the comment lines, then the column header, and stops at the first write that fails.
bool LogRun::writeStart(std::chrono::system_clock::time_point start)
{
    if (m_options.jsonLines)
        return true; // JSON lines carry the port and firmware in every object
    for (const auto &comment : logPreamble(m_context.kit, start))
        if (!m_file.writeComment(comment))
            return false;
    return m_file.writeRecord(logColumns());
}

bool LogRun::writeRow(std::chrono::system_clock::time_point time, const KitStatus &status)
{
    if (m_options.jsonLines)
        return m_file.writeLine(statusJson(status, m_context.kit, time));
    return m_file.writeRecord(logRow(time, status));
}

// Progress is finished first so that the error starts on a line of its own. For standard output,
// stdoutFailed chooses the exit code.
int LogRun::writeFailed()
{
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

// Takes one status per grid point until the duration ends, a signal arrives, the link is lost or a
// write fails. A single failed exchange only leaves a gap; the run ends over it when the port
// itself failed or the gap has grown too long.
int LogRun::run()
{
    const std::string port = m_context.kit.portName.toStdString();
    if (!writeStart(std::chrono::system_clock::now()))
        return writeFailed();

    // The first Ctrl-C lets the exchange under way finish and its row be
    // written; only a second one cuts the exchange short.
    m_session.port().setStopFlag(&abortRequested());
    // Taken after the header is written. The duration, the grid and the first gap all count from
    // here, so a kit that never gives a usable status still ends the run after the maximum gap.
    const auto start = Clock::now();
    const auto interval = fromSeconds(m_options.intervalSeconds);
    const bool ends = m_options.durationSeconds.has_value();
    // Without a duration this equals start and means nothing; each use is guarded by ends.
    const auto end = start + fromSeconds(m_options.durationSeconds.value_or(0.0));
    auto next = start;
    auto lastRow = start;
    int code = exitcode::Done;
    for (;;) {
        // With an interval of 0 there is no wait below, so this test is what ends the loop after
        // the first Ctrl-C.
        if (interrupted()) {
            code = exitcode::Interrupted;
            break;
        }
        // Tested before the exchange, so the end point itself gets no row: 3 s at an interval of 1
        // s gives rows at 0, 1 and 2 s when the kit answers promptly.
        if (ends && Clock::now() >= end)
            break;
        // The row carries the time at which its exchange began.
        const auto time = std::chrono::system_clock::now();
        const KitSession::Status result = m_session.quickStatus();
        if (result.ok() && result.kit) {
            if (!writeRow(time, *result.kit))
                return writeFailed();
            ++m_rows;
            lastRow = Clock::now();
            if (m_progress.due())
                m_progress.update(std::to_string(m_rows) + " rows, " + utcText(time) + ": "
                                  + statusSummary(*result.kit));
        } else if (abortRequested()) {
            // A second signal cut the exchange short. This is tested before the port's state so
            // that the user's own interruption is not reported as a lost link.
            code = exitcode::Interrupted;
            break;
        } else if (portFailed(m_session, result)) {
            // A failed port ends the run at once, without waiting for the maximum gap.
            m_progress.note("evalkit: link lost on " + port + " (" + failureText(result).toStdString() + "); "
                            + rowsText() + "; check the kit's USB cable");
            m_file.close();
            return exitcode::LinkLost;
        } else {
            // No row is made up for it: the gap shows in the times.
            m_progress.note("evalkit: " + utcText(time) + ": a status exchange failed ("
                            + failureText(result).toStdString() + "); no row written");
            // Measured from the last written row, and only after a failed exchange. With the
            // defaults and a last row at 20 s, the first failure at 30 s or later ends the log.
            if (secondsSince(lastRow) >= m_options.maxGap()) {
                m_progress.note("evalkit: the kit on " + port + " gave no usable status for "
                                + secondsText(m_options.maxGap()) + " (--max-gap); " + rowsText()
                                + "; check that the kit is powered and its USB cable");
                m_file.close();
                return exitcode::LinkLost;
            }
        }
        // The test also keeps the division below from dividing by zero.
        if (interval.count() > 0) {
            // A fixed grid from the start; a late exchange skips to the next
            // free point rather than bunching rows.
            const auto now = Clock::now();
            // Steps from the previous grid point, not from now, so small delays don't add up.
            next += interval;
            // With a 1 s interval, when the exchange for point 4 ends at 7.3 s, next is 5; the
            // whole-number division gives 2, plus 1 makes 3 steps, and the next row is due at 8.
            if (next <= now)
                next += ((now - next) / interval + 1) * interval;
            // Capped so that a long interval doesn't outlast the duration: with 60 s and 90 s the
            // wait after the second row ends at 90, not 120. If the end has already passed, the
            // wait returns at once.
            const auto until = ends ? std::min(next, end) : next;
            if (waitUnlessInterrupted(until - now)) {
                code = exitcode::Interrupted;
                break;
            }
        }
    }
    m_progress.finish();
    // A close that fails counts as a failed write and replaces the exit code gathered so far.
    if (!m_file.close())
        return writeFailed();
    // Goes to stderr, so a program reading the rows from standard output doesn't get it.
    if (!m_context.quiet)
        std::fprintf(stderr, "evalkit: %s\n", rowsText().c_str());
    return code;
}

// Holds the options and the output file from parsing to the end of the run. add() binds the
// options to members, so the object must stay in place; prepare() then opens the output, and
// either run() or, when the connection fails, abandon() follows.
class LogCommand : public Command {
public:
    const char *name() const override { return "log"; }

    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(
            app, name(), "one row of status per interval, as CSV or JSON lines, until Ctrl-C or the duration ends",
            "  evalkit log run.csv --interval 0.5 --duration 3600\n"
            "  evalkit log - --format jsonl | jq -c '{time_utc, vbias_V, temp_C}'\n"
            "  evalkit log - --interval 0 | head -n 20     (as fast as the kit answers)\n\n"
            "A gap with no row longer than --max-gap (a kit that stopped answering) ends the log with exit 4.");
        sub->add_option("file", m_options.path, "a new file (never overwritten), or - for standard output")
            ->required()
            ->type_name("FILE|-");
        addWord(*sub, "--format", m_format, {"csv", "jsonl"},
                "csv (default: # lines, a header, a row a line) or jsonl (one JSON object a line, the keys of "
                "status --json)");
        addNumber(
            *sub, "--interval", m_options.intervalSeconds,
            [](const std::string &text) { return secondsNumber(text, "--interval", Zero::Allowed); },
            "seconds between rows; 0: as fast as the kit answers (default 1)")
            ->type_name("S");
        // Zero is refused because the run would end before its first exchange.
        addNumber(
            *sub, "--duration", m_options.durationSeconds,
            [](const std::string &text) { return secondsNumber(text, "--duration", Zero::Refused); },
            "stop after S seconds (exit 0); default: until Ctrl-C")
            ->type_name("S");
        addNumber(
            *sub, "--max-gap", m_options.maxGapSeconds,
            [](const std::string &text) { return secondsNumber(text, "--max-gap", Zero::Refused); },
            "end with exit 4 after S seconds without a row (default 10 s, or 5 intervals when longer)")
            ->type_name("S");
        return sub;
    }

    // The log records which kit it came from, so the serial number is wanted even with a named
    // port.
    bool wantsUsbSerial() const override { return true; }
    std::string prepare() override
    {
        // The format word is only known after the parse, so it is turned into the flag here.
        m_options.jsonLines = m_format == "jsonl";
        if (m_options.path == "-") {
            m_file.useStdout();
            return {};
        }
        return m_file.create(m_options.path);
    }
    // Drops the file prepare() made; left in place, it would block a second try under the same
    // name, since a log is never written over an existing file.
    void abandon() override { m_file.discard(); }
    int run(KitSession &session, const RunContext &context) override
    {
        return LogRun(session, context, m_file, m_options).run();
    }

private:
    std::string m_format = "csv";
    LogOptions m_options;
    CsvFile m_file;
};

} // namespace

std::unique_ptr<Command> makeLogCommand() { return std::make_unique<LogCommand>(); }
