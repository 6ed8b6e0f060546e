// evalkit wait tempok: polls the status until the kit reports TempOK "Yes".
#include "commands/commandtable.h"
#include "moves/exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/progress.h"
#include "output/statussummary.h"

#include <QLatin1String>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
// Counted from the start of one exchange to the start of the next, not as a gap between them.
constexpr std::chrono::milliseconds POLL_EVERY{500};

// Rounds to whole seconds: 89.6 s reads "90 s".
std::string seconds(Clock::duration elapsed)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

// Ends in one of four ways: TempOK seen, link lost, time limit reached or interrupted. A failed
// exchange that leaves the port working is only noted, and the kit is asked again.
int waitTempOk(Kit &session, const RunContext &context, std::optional<double> timeoutSeconds)
{
    Progress progress(progressMode(context.quiet, true));
    const auto start = Clock::now();
    const bool limited = timeoutSeconds.has_value();
    // Without a timeout this is zero and means nothing, so limit is used only where limited is
    // true.
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timeoutSeconds.value_or(0.0)));
    // Kept across polls, so the timeout message can quote the last good status even when later
    // exchanges failed.
    std::string last = "no status yet";
    for (;;) {
        if (interrupted())
            return exitcode::Interrupted;
        const auto asked = Clock::now();
        const Kit::Status result = session.quickStatus();
        // Asked again because the exchange takes time: a stop during it should end as Interrupted,
        // not be reported as a failed exchange or a lost link.
        if (interrupted())
            return exitcode::Interrupted;
        if (result.ok()) {
            last = temperatureSummary(*result.kit);
            progress.update(last + ", " + seconds(Clock::now() - start));
            if (result.kit->tempOk) {
                progress.finish();
                if (!context.quiet)
                    progress.note("evalkit: TempOK after " + seconds(Clock::now() - start));
                return exitcode::Done;
            }
        } else if (portFailed(session, result)) {
            progress.note("evalkit: link lost on " + context.kit.linkName.toStdString() + " ("
                          + failureText(result).toStdString() + "); " + linkAdvice(context.kit).toStdString());
            return exitcode::LinkLost;
        } else {
            progress.note("evalkit: a status exchange failed (" + failureText(result).toStdString()
                          + "); asking again");
        }
        // The limit is tested after the exchange, so --timeout 0 still asks once, and a TempOK in
        // that answer wins over the timeout.
        const auto now = Clock::now();
        if (limited && now - start >= limit) {
            progress.note("evalkit: no TempOK within " + numberText(*timeoutSeconds).toStdString() + " s (last: " + last
                          + "); wait longer with --timeout S");
            return exitcode::TimedOut;
        }
        // An exchange of 120 ms leaves a pause of 380 ms. Near the limit the pause is cut: with
        // --timeout 10 and 9.8 s gone it is at most 200 ms, so one last poll comes at about the
        // limit.
        auto pause = asked + POLL_EVERY - now;
        if (limited)
            pause = std::min(pause, start + limit - now);
        if (waitUnlessInterrupted(pause))
            return exitcode::Interrupted;
    }
}

class WaitCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(app, word, "poll the status twice a second until the kit reports TempOK \"Yes\"",
                                      "  evalkit wait tempok --timeout 900\n"
                                      "  evalkit set temp -20 && evalkit wait tempok && evalkit log run.csv");
        // Only one word is accepted, so run() has no need to read m_condition.
        addWord(*sub, "condition", m_condition, {"tempok"}, "tempok")->required();
        addNumber(
            *sub, "--timeout", m_timeout,
            [](const std::string &text) { return secondsNumber(text, "--timeout", Zero::Allowed); },
            "give up after S seconds (exit 3); default: wait until interrupted")
            ->type_name("S");
        return sub;
    }

    int run(const RunContext &context) override
    {
        // The link is dereferenced without a test, so run() must be called with kitLink set.
        Kit &session = *context.kitLink;
        return waitTempOk(session, context, m_timeout);
    }

private:
    std::string m_condition;
    std::optional<double> m_timeout; // empty: until interrupted
};

} // namespace

std::unique_ptr<Command> makeWaitCommand() { return std::make_unique<WaitCommand>(); }
