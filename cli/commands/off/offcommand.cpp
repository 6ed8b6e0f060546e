// evalkit off: the safe state in one command. The bias set point goes down
// to 0 V no faster than --max-rate, then the bias supply is switched off;
// the kit confirms both by read-back.
#include "commands/commandtable.h"
#include "moves/confirmedcommand.h"
#include "moves/confirmedramp.h"
#include "moves/exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/progress.h"
#include "options/rampoptions.h"

#include <cstdio>

namespace {


// Takes the rate and the confirmation time from the shared ramp options and leaves the way down to
// goToSafeState, which it starts from the set point the kit reports.
class OffCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(
            app, word,
            "the safe state: ramp the bias set point to 0 V at no more than --max-rate, then switch the bias "
            "supply off; both confirmed by read-back",
            "  evalkit off\n  evalkit off --max-rate 0.5\n\n"
            "For the end of a shift, or after a sweep that was killed (kill -9 leaves the bias where it was).\n"
            "With --device the device's own Off brings the kit there, and evalkit waits for its state OFF.");
        addRampOptions(*sub, m_ramp, "the set point never moves down faster",
                       "how long the kit may take to report each step; then exit 5");
        return sub;
    }

    int run(const RunContext &context) override;

private:
    RampOptions m_ramp;
};

int OffCommand::run(const RunContext &context)
{
    Kit &session = *context.kitLink;
    // Holds either the set point or an exit code. An int means that no set point was obtained, and
    // the command ends with that code before anything is moved.
    const auto setPoint = kitBiasSetPoint(session, context);
    if (const int *code = std::get_if<int>(&setPoint))
        return *code;
    Progress progress(progressMode(context.quiet, false));
    // The set point just read is where the ramp begins, so the steps follow from the kit's own
    // value and not from an assumed one.
    const int code = goToSafeState(session, context, std::get<double>(setPoint), m_ramp.rate, m_ramp.confirmSeconds,
                                   progress);
    // The progress display is ended whether or not the move succeeded, and the code is passed on
    // unchanged.
    progress.finish();
    return code;
}

} // namespace

std::unique_ptr<Command> makeOffCommand() { return std::make_unique<OffCommand>(); }
