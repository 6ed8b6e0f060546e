// evalkit status [--json] [--watch [--interval S]]: the kit's status as a
// table or as JSON, once or at every interval.
#include "commands/commandtable.h"
#include "moves/exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/output.h"
#include "output/statusformat.h"
#include "output/statussummary.h"
#include "output/utctime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// As a log: a kit that gives no status this long (or five intervals) ends
// the watch.
constexpr double MAX_GAP = 10.0;
// Reads the kit's status once or in a loop and writes it as a table, a summary line or JSON.
// once() and watch() both make the exchange themselves and leave the wording to reading(), which
// needs a usable result. They sort failures alike: an interrupt first, then a lost port, then a
// reply that could not be used. Only the last is survivable, and only in watch(), until the time
// without a good reading reaches the larger of the two gap limits.
constexpr double GAP_INTERVALS = 5.0;

class StatusCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(
            app, word, "one status exchange, printed as a table with units; --watch: again at every interval",
            "  evalkit status\n  evalkit status --json | jq .temp_C\n"
            "  evalkit status --watch --interval 0.5     (Ctrl-C ends it)\n\n"
            "With --watch on a terminal the table is redrawn in place; into a pipe or a file each\n"
            "reading is one line (one JSON object with --json).");
        sub->add_flag("--json", m_json, "one JSON object: numbers as numbers, flags as booleans");
        sub->add_flag("--watch", m_watch, "read the status again at every interval until Ctrl-C");
        addNumber(
            *sub, "--interval", m_interval,
            [](const std::string &text) { return secondsNumber(text, "--interval", Zero::Allowed); },
            "with --watch: seconds between readings (default 1)")
            ->type_name("S");
        return sub;
    }

    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &) override
    {
        // Refused rather than ignored, since a single reading has no interval.
        if (m_interval && !m_watch)
            return std::string("--interval goes with --watch");
        return std::nullopt;
    }

    int run(const RunContext &context) override
    {
        Kit &session = *context.kitLink;
        return m_watch ? watch(session, context) : once(session, context);
    }

private:
    int once(Kit &session, const RunContext &context);
    int watch(Kit &session, const RunContext &context);
    std::string reading(const Kit::Status &result, const RunContext &context,
                        std::chrono::system_clock::time_point time, bool terminal) const;

    bool m_json = false;
    bool m_watch = false;
    // Left empty when not given, so that finish() can tell an explicit interval from the default;
    // watch() fills in 1 s.
    std::optional<double> m_interval;
};

// Needs a result that is ok(), because result.kit is dereferenced unchecked. JSON wins over the
// other two forms, so the terminal flag matters only without --json. The time is the caller's,
// taken just before the exchange, not the moment of printing.
std::string StatusCommand::reading(const Kit::Status &result, const RunContext &context,
                                   std::chrono::system_clock::time_point time, bool terminal) const
{
    if (m_json)
        return statusJson(*result.kit, context.kit, time);
    if (!terminal)
        return utcText(time) + "  " + statusSummary(*result.kit) + "\n";
    return statusTable(*result.kit, context.kit);
}

int StatusCommand::once(Kit &session, const RunContext &context)
{
    const auto time = std::chrono::system_clock::now();
    const Kit::Status result = session.quickStatus();
    if (!result.ok()) {
        // Asked before anything is printed, so that an exchange that failed around a Ctrl-C ends
        // as interrupted and is not blamed on the kit.
        if (interrupted())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: the status exchange on %s failed: %s; %s\n", qPrintable(context.kit.linkName),
                     qPrintable(failureText(result)),
                     context.kit.viaDevice ? qPrintable(linkAdvice(context.kit)) : "try again, or unplug and replug the kit");
        // A link that failed after it was made is a lost kit, as in a run;
        // a reply that could not be used is a failed exchange.
        return portFailed(session, result) ? exitcode::LinkLost : exitcode::KitFailure;
    }
    // Passing true gives the table even when stdout is a pipe; the one-line summary is for watch()
    // only.
    if (!writeStdout(reading(result, context, time, true)))
        return stdoutFailed(errno);
    return exitcode::Done;
}

int StatusCommand::watch(Kit &session, const RunContext &context)
{
    // The cursor codes below are written only when this is true, so neither a file, a pipe nor
    // JSON output gets them.
    const bool redraw = !m_json && isatty(STDOUT_FILENO);
    const double intervalSeconds = m_interval.value_or(1.0);
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(intervalSeconds));
    // With the default 1 s the limit is 10 s, as five intervals are only 5 s. From 2 s upwards the
    // intervals decide: 4 s between readings gives 20 s, so a slow watch is not ended by one or
    // two failures.
    const double maxGap = std::max(MAX_GAP, GAP_INTERVALS * intervalSeconds);
    const std::string port = context.kit.linkName.toStdString();
    // The first Ctrl-C lets the exchange under way finish.
    session.setStopFlag(&abortRequested());
    // The number of lines the last table took, and so how far the cursor goes back up; 0 means
    // that there is nothing to draw over.
    int shownLines = 0;
    // Counted from the start, so a kit that never gives a usable reading also runs into the limit.
    auto lastReading = Clock::now();
    for (;;) {
        if (interrupted())
            return exitcode::Interrupted;
        // Two clocks for two uses: the steady one paces the loop and cannot jump, the system one
        // is the time shown to the user.
        const auto asked = Clock::now();
        const auto time = std::chrono::system_clock::now();
        const Kit::Status result = session.quickStatus();
        if (result.ok()) {
            lastReading = Clock::now();
            std::string text = reading(result, context, time, redraw);
            if (redraw) {
                // Back over the last table; every line cleared to its end.
                std::string drawn = shownLines ? "\033[" + std::to_string(shownLines) + "A" : std::string();
                std::string line;
                // Added before the lines are counted, because it belongs to the block that the
                // next pass draws over.
                text += "updated " + utcText(time) + " (Ctrl-C ends)\n";
                // A table of 12 lines with the "updated" line gives 13, and the next pass moves
                // the cursor up 13 lines to the table's first row.
                shownLines = int(std::count(text.begin(), text.end(), '\n'));
                // The erase code goes in front of each newline: it clears from the cursor to the
                // line's end, so the tail of a longer old line does not remain behind a shorter
                // new one.
                for (const char c : text)
                    drawn += c == '\n' ? std::string("\033[K\n") : std::string(1, c);
                text = drawn;
            }
            if (!writeStdout(text))
                return stdoutFailed(errno);
        } else if (abortRequested()) {
            // Comes before the port check, so a failure during a requested stop is not reported as
            // a lost link.
            return exitcode::Interrupted;
        } else if (portFailed(session, result)) {
            std::fprintf(stderr, "evalkit: link lost on %s (%s); %s\n", port.c_str(), qPrintable(failureText(result)),
                         qPrintable(linkAdvice(context.kit)));
            return exitcode::LinkLost;
        } else {
            std::fprintf(stderr, "evalkit: %s: a status exchange failed (%s)\n", utcText(time).c_str(),
                         qPrintable(failureText(result)));
            shownLines = 0; // the note pushed the table up: draw it anew below
            // Measured from the last good reading, not from the first failure. A shorter run of
            // failures leaves only its notes on stderr, and the next good reading starts the count
            // again.
            if (std::chrono::duration<double>(Clock::now() - lastReading).count() >= maxGap) {
                // A flood is looked at first, since advice about power or cable would not fit a
                // kit that sends too much.
                const QString advice = flooded(result)           ? floodAdvice()
                                       : context.kit.viaDevice ? linkAdvice(context.kit)
                                                               : QStringLiteral("check that it is powered and its USB cable");
                std::fprintf(stderr, "evalkit: the kit on %s gave no usable status for %s s; %s\n", port.c_str(),
                             numberText(maxGap).constData(), qPrintable(advice));
                return exitcode::LinkLost;
            }
        }
        // The exchange's own time counts towards the interval: with 1 s and an exchange of 0.2 s,
        // 0.8 s is left. After an exchange of 1.3 s nothing is left, and as the next pass takes a
        // new start time, the delay is not made up by faster readings.
        if (waitUnlessInterrupted(asked + interval - Clock::now()))
            return exitcode::Interrupted;
    }
}

} // namespace

std::unique_ptr<Command> makeStatusCommand() { return std::make_unique<StatusCommand>(); }
