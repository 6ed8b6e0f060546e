// evalkit off: the safe state in one command. The bias set point goes down
// to 0 V no faster than --max-rate, then the bias supply is switched off;
// the kit confirms both by read-back.
#include "biasrampcommand.h"
#include "commandlist.h"
#include "exchangefailure.h"
#include "exitcode.h"
#include "interrupt.h"
#include "numberarguments.h"
#include "options.h"
#include "progress.h"
#include "sendcommand.h"
#include "volts.h"

#include <cstdio>

namespace {


// The options write straight into the members through references, so the command object must
// outlive the parsing. A member whose option is not given keeps its initial value.
class OffCommand : public Command {
public:
    const char *name() const override { return "off"; }

    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(
            app, name(),
            "the safe state: ramp the bias set point to 0 V at no more than --max-rate, then switch the bias "
            "supply off; both confirmed by read-back",
            "  evalkit off\n  evalkit off --max-rate 0.5\n\n"
            "For the end of a shift, or after a sweep that was killed (kill -9 leaves the bias where it was).");
        // A rate outside RAMP_RATE_RANGE is refused while parsing, so run() sees either the
        // default or a rate in range. The help repeats default and range in words; keep it in step
        // with m_maxRate and RAMP_RATE_RANGE.
        addNumber(
            *sub, "--max-rate", m_maxRate, [](const std::string &t) { return numberInRange(t, RAMP_RATE_RANGE); },
            "the set point never moves down faster (default 1 V/s; 0.01 to 10)")
            ->type_name("V/s");
        addNumber(
            *sub, "--confirm-timeout", m_confirmSeconds,
            [](const std::string &text) { return secondsNumber(text, "--confirm-timeout", Zero::Allowed); },
            "how long the kit may take to report each step (default " + confirmBoundText() + "); then exit 5")
            ->type_name("S");
        return sub;
    }

    int run(KitSession &session, const RunContext &context) override;

private:
    double m_maxRate = 1.0;
    // Drawn from the same function as the help's confirmBoundText(), so the default and its
    // description cannot drift apart.
    double m_confirmSeconds = confirmBoundSeconds();
};

// The ramp starts from the set point that kitBiasSetPoint() reports. When that call yields an exit
// code instead of volts, the command ends there and goToSafeState() is not called.
int OffCommand::run(KitSession &session, const RunContext &context)
{
    const auto setPoint = kitBiasSetPoint(session, context);
    if (const int *code = std::get_if<int>(&setPoint))
        return *code;
    Progress progress(progressMode(context.quiet, false));
    // The code is kept in a variable so that the progress display is finished after success and
    // failure alike.
    const int code = goToSafeState(session, context, std::get<double>(setPoint), m_maxRate, m_confirmSeconds, progress);
    progress.finish();
    return code;
}

} // namespace

std::unique_ptr<Command> makeOffCommand() { return std::make_unique<OffCommand>(); }
