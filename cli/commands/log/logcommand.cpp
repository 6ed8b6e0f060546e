// evalkit log FILE|-: one row of status per interval, as CSV or JSON lines.
#include "commands/commandtable.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "rows/logrow.h"
#include "options/numberarguments.h"
#include "options/options.h"
#include "rows/rowlog.h"
#include "output/statusformat.h"
#include "output/statussummary.h"
#include "moves/templossoff.h"
#include "output/utctime.h"

namespace {

// Writes the file's start, then loops: one status exchange, its row, the check on lost temperature
// control, and a wait for the next point of the grid. The ways out go through log, so that it can
// close the file and choose the exit code, except where an exchange failure has already given a
// code.
int runLog(Kit &session, const RunContext &context, CsvFile &file, const RowLogOptions &options)
{
    RowLog log(file, options, context);
    if (!log.writeStart(logPreamble(context.kit, std::chrono::system_clock::now()), logColumns()))
        return log.writeFailed();

    // The first Ctrl-C lets the exchange under way finish and its row be
    // written; only a second one cuts the exchange short.
    session.setStopFlag(&abortRequested());
    ReadingGrid grid(options);
    // Without a rate of its own, the log's way down is evalkit off's.
    TempLossOff interlock(options.offAfterTempLossSeconds, KitLimits::RAMP_RATE_DEFAULT,
                          KitLimits::CONFIRM_BOUND_SECONDS);
    for (;;) {
        // Asked before the duration, so a signal that arrives as the time runs out still ends the
        // log as interrupted.
        if (interrupted())
            return log.finish(exitcode::Interrupted);
        if (grid.ended(ReadingGrid::Clock::now()))
            return log.finish(exitcode::Done);
        // Taken before the exchange; the row, its JSON form and a failed exchange all carry this
        // one time.
        const auto time = std::chrono::system_clock::now();
        const Kit::Status result = session.quickStatus();
        // An answer that is ok but brings no kit status counts as a failed exchange.
        if (result.ok() && result.kit) {
            // The JSON text is built only for JSON lines; a CSV log passes an empty string.
            if (!log.writeRow(logRow(time, *result.kit), log.jsonLines() ? statusJson(*result.kit, context.kit, time)
                                                                         : std::string()))
                return log.writeFailed();
            if (log.progress().due())
                log.progress().update(std::to_string(log.rows()) + " rows, " + utcText(time) + ": "
                                      + statusSummary(*result.kit));
            std::string why;
            // Checked after the row is written, so the reading that sets off the way down is
            // already in the file.
            if (const auto code = interlock.check(session, context, *result.kit, log.progress(), why))
                return log.fail(*code, why);
        } else if (const auto code = log.exchangeFailed(session, result, time)) {
            // An interrupted exchange ends like any other Ctrl-C, through finish. Without a code
            // the loop goes on, and the next point of the grid tries again.
            if (*code == exitcode::Interrupted)
                return log.finish(*code);
            return *code;
        }
        const auto now = ReadingGrid::Clock::now();
        // The wait is measured from the same instant that advance was given, so both speak of one
        // point in time.
        if (waitUnlessInterrupted(grid.advance(now) - now))
            return log.finish(exitcode::Interrupted);
    }
}

// The options are bound in add and used by prepare to open the file, which therefore has to happen
// before run. abandon discards that file.
class LogCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(
            app, word, "one row of status per interval, as CSV or JSON lines, until Ctrl-C or the duration ends",
            "  evalkit log run.csv --interval 0.5 --duration 3600\n"
            "  evalkit log - --format jsonl | jq -c '{time_utc, vbias_V, temp_C}'\n"
            "  evalkit log - --interval 0 | head -n 20     (as fast as the kit answers)\n\n"
            "  evalkit log run.csv --off-after-temp-loss 60   (the bias off once TempOK has been No for 60 s)\n\n"
            "A gap with no row longer than --max-gap (a kit that stopped answering) ends the log with exit 4.\n"
            "JSON lines carry the keys of status --json.");
        addRowLogOptions(*sub, m_options);
        return sub;
    }

    std::string prepare() override { return openRowLog(m_options, m_file); }
    void abandon() override { m_file.discard(); }
    int run(const RunContext &context) override
    {
        Kit &session = *context.kitLink;
        return runLog(session, context, m_file, m_options);
    }

private:
    RowLogOptions m_options;
    CsvFile m_file;
};

} // namespace

std::unique_ptr<Command> makeLogCommand() { return std::make_unique<LogCommand>(); }
