// evalkit status: one status exchange, as a table or as JSON.
#include "commandlist.h"
#include "exchangefailure.h"
#include "exitcode.h"
#include "options.h"
#include "output.h"
#include "statusformat.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

// Makes one exchange and prints one text. The message about a failed exchange goes to standard
// error, so a program reading the JSON from a pipe does not find it there.
class StatusCommand : public Command {
public:
    const char *name() const override { return "status"; }

    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(app, name(), "one status exchange, printed as a table with units",
                                      "  evalkit status\n  evalkit status --json | jq .temp_C");
        // CLI11 writes the flag into m_json during the parse, so the command must outlive it.
        sub->add_flag("--json", m_json, "one JSON object: numbers as numbers, flags as booleans");
        return sub;
    }

    int run(KitSession &session, const RunContext &context) override
    {
        // Taken before the exchange, so the time in the JSON is when the request began, not when
        // the answer came.
        const auto time = std::chrono::system_clock::now();
        const KitSession::Status result = session.quickStatus();
        if (!result.ok()) {
            // A failure after a stop signal counts as the interruption: no message, and exit
            // status 130. A status that did arrive is still printed, even if a signal came
            // meanwhile.
            if (context.stop && context.stop->load())
                return exitcode::Interrupted;
            std::fprintf(stderr,
                         "evalkit: the status exchange on %s failed: %s; try again, or unplug and replug the kit\n",
                         qPrintable(context.kit.portName), qPrintable(failureText(result)));
            return exitcode::KitFailure;
        }
        // The status may be dereferenced only because ok() was checked above. The time goes into
        // the JSON alone.
        const std::string text = m_json ? statusJson(*result.status, context.kit, time)
                                        : statusTable(*result.status, context.kit);
        // errno is read straight after the failed write, before another call can change it.
        if (!writeStdout(text))
            return stdoutFailed(errno);
        return exitcode::Done;
    }

private:
    bool m_json = false;
};

} // namespace

std::unique_ptr<Command> makeStatusCommand() { return std::make_unique<StatusCommand>(); }
