// evalkit log FILE.csv: one CSV row of status per interval.
#include "commandlist.h"
#include "csvfile.h"
#include "exchangefailure.h"
#include "exitcode.h"
#include "interrupt.h"
#include "logrow.h"
#include "numberarguments.h"
#include "options.h"
#include "progress.h"
#include "statussummary.h"
#include "utctime.h"

#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration fromSeconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool writeStart(CsvFile &file, const KitInfo &kit, std::chrono::system_clock::time_point start)
{
    for (const auto &comment : logPreamble(kit, start))
        if (!file.writeComment(comment))
            return false;
    return file.writeRecord(logColumns());
}

struct LogOptions {
    double intervalSeconds = 1.0;
    std::optional<double> durationSeconds;
};

int runLog(KitSession &session, const RunContext &context, CsvFile &file, const LogOptions &options)
{
    const std::string port = context.kit.portName.toStdString();
    auto writeFailed = [&file] {
        std::fprintf(stderr, "evalkit: writing %s failed: %s; free space on its disk or log to another file\n",
                     file.path().c_str(), std::strerror(errno));
        return exitcode::KitFailure;
    };
    if (!writeStart(file, context.kit, std::chrono::system_clock::now()))
        return writeFailed();

    Progress progress(progressMode(context.quiet, false));
    // The first Ctrl-C lets the exchange under way finish and its row be
    // written; only a second one cuts the exchange short.
    session.port().setStopFlag(&abortRequested());
    const auto start = Clock::now();
    const auto interval = fromSeconds(options.intervalSeconds);
    const bool ends = options.durationSeconds.has_value();
    const auto end = start + fromSeconds(options.durationSeconds.value_or(0.0));
    long long rows = 0;
    auto next = start;
    int code = exitcode::Done;
    for (;;) {
        if (interrupted()) {
            code = exitcode::Interrupted;
            break;
        }
        if (ends && Clock::now() >= end)
            break;
        const auto time = std::chrono::system_clock::now();
        const KitSession::Status result = session.quickStatus();
        if (result.ok()) {
            if (!file.writeRecord(logRow(time, *result.status)))
                return writeFailed();
            ++rows;
            if (progress.due())
                progress.update(std::to_string(rows) + " rows, " + utcText(time) + ": "
                                + statusSummary(*result.status));
        } else if (abortRequested()) {
            code = exitcode::Interrupted;
            break;
        } else if (portFailed(session, result)) {
            progress.note("evalkit: link lost on " + port + " (" + failureText(result).toStdString() + ") after "
                          + std::to_string(rows) + " rows; " + file.path() + " keeps them; check the kit's USB cable");
            file.close();
            return exitcode::LinkLost;
        } else {
            // No row is made up for it: the gap shows in the times.
            progress.note("evalkit: " + utcText(time) + ": a status exchange failed ("
                          + failureText(result).toStdString() + "); no row written");
        }
        if (interval.count() > 0) {
            // A fixed grid from the start; a late exchange skips to the next
            // free point rather than bunching rows.
            const auto now = Clock::now();
            next += interval;
            if (next <= now)
                next += ((now - next) / interval + 1) * interval;
            const auto until = ends ? std::min(next, end) : next;
            if (waitUnlessInterrupted(until - now)) {
                code = exitcode::Interrupted;
                break;
            }
        }
    }
    progress.finish();
    if (!file.close())
        return writeFailed();
    if (!context.quiet)
        std::fprintf(stderr, "evalkit: %lld rows in %s\n", rows, file.path().c_str());
    return code;
}

class LogCommand : public Command {
public:
    const char *name() const override { return "log"; }

    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(app, name(),
                                      "one CSV row of status per interval until Ctrl-C or the duration ends",
                                      "  evalkit log run.csv --interval 0.5 --duration 3600\n"
                                      "  evalkit log fast.csv --interval 0     (as fast as the kit answers)");
        sub->add_option("file", m_path, "a new CSV file (never overwritten)")->required()->type_name("FILE.csv");
        addNumber(
            *sub, "--interval", m_options.intervalSeconds,
            [](const std::string &text) { return secondsNumber(text, "--interval", Zero::Allowed); },
            "seconds between rows; 0: as fast as the kit answers (default 1)")
            ->type_name("S");
        addNumber(
            *sub, "--duration", m_options.durationSeconds,
            [](const std::string &text) { return secondsNumber(text, "--duration", Zero::Refused); },
            "stop after S seconds (exit 0); default: until Ctrl-C")
            ->type_name("S");
        return sub;
    }

    bool wantsUsbSerial() const override { return true; }
    std::string prepare() override { return m_file.create(m_path); }
    void abandon() override { m_file.discard(); }
    int run(KitSession &session, const RunContext &context) override
    {
        return runLog(session, context, m_file, m_options);
    }

private:
    std::string m_path;
    LogOptions m_options;
    CsvFile m_file;
};

} // namespace

std::unique_ptr<Command> makeLogCommand() { return std::make_unique<LogCommand>(); }
