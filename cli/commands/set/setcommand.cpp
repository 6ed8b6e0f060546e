// evalkit set vbias VOLTS | set temp CELSIUS: one set point; with --max-rate
// the bias set point ramps there, every step confirmed.
#include "commands/commandtable.h"
#include "moves/confirmedcommand.h"
#include "moves/confirmedramp.h"
#include "run/exitcode.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "options/rampoptions.h"

#include <cstdio>

namespace {

// Sends one set point, bias or temperature, or walks the bias there in confirmed steps. add()
// binds the arguments to the members, finish() refuses combinations that no single option can
// judge, and run() chooses the path by whether --max-rate was given. Both paths use the same
// confirm options, and both return the exit code of the helper that talked to the kit.
class SetCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(app, word,
                                      "set the bias voltage (0 to 50 V) or the TEC set temperature "
                                      "(-273.15 to 30 °C)",
                                      "  evalkit set vbias 28.5\n  evalkit set vbias 0 --max-rate 1\n"
                                      "  evalkit set temp -20 && evalkit wait tempok\n"
                                      "  evalkit set temp -- -.5     (a value that begins with -. goes after --)\n\n"
                                      "The kit's status is read back until it reports the set point at two decimals "
                                      "as sent\n(exit 0), or --confirm-timeout passes (exit 5). With --max-rate the "
                                      "bias set point\nramps from the one the kit reports, each step confirmed so.");
        addWord(*sub, "what", m_what, {"vbias", "temp"}, "vbias or temp")->required();
        // CLI11 reads the options in the order they were added: "what" is
        // known when the value is read against its range.
        addNumber(
            *sub, "value", m_value,
            [this](const std::string &text) {
                // Runs while the arguments are parsed, so it reads m_what through this and the
                // command object must outlive the parse. With "temp" a value of -20 is in range;
                // with "vbias", whose range starts at 0 V, the same text is refused.
                return numberInRange(text, m_what == "vbias" ? VBIAS_RANGE : TEMPERATURE_RANGE);
            },
            "volts or °C; out of range or no number: refused, nothing sent")
            ->required()
            ->type_name("VALUE");
        addMaxRateOption(*sub, m_maxRate,
                         "vbias: ramp the set point there no faster, each step confirmed; without it the set point "
                         "is sent at once");
        addConfirmOptions(*sub, m_confirm);
        return sub;
    }

    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &) override
    {
        // The rate is only used by ramp(), which moves the bias. Accepting it with temp would send
        // the temperature at once and drop the limit silently.
        if (m_maxRate && m_what != "vbias")
            return std::string("--max-rate goes with set vbias");
        // Each step of the ramp waits for the kit to report the one before, so there is no
        // unconfirmed form of it to fall back on.
        if (m_maxRate && !m_confirm.confirm)
            return std::string("--max-rate confirms every step of its ramp, so it does not go with --no-confirm");
        return std::nullopt;
    }

    int run(const RunContext &context) override
    {
        Kit &session = *context.kitLink;
        if (m_maxRate)
            return ramp(session, context);
        // addWord() admits two words only, so whatever is not "vbias" here is "temp". A third word
        // would need its own branch, or it would go out as a temperature.
        return sendKitCommand(session, context,
                              m_what == "vbias" ? KitCommand::setVBias(m_value)
                                                : KitCommand::setTemperature(m_value),
                              m_confirm);
    }

private:
    int ramp(Kit &session, const RunContext &context)
    {
        // Holds either an exit code or the set point in volts. The ramp has to start from what the
        // kit reports, not from an assumed value, so a failed reading ends the command before any
        // step is sent.
        const auto setPoint = kitBiasSetPoint(session, context);
        if (const int *code = std::get_if<int>(&setPoint))
            return *code;
        const double from = std::get<double>(setPoint);
        const auto bound = confirmBound(m_confirm.timeoutSeconds);
        Progress progress(progressMode(context.quiet, false));
        // For "set vbias 0 --max-rate 1" with the kit at 28.5 V, this goes from 28.5 to 0 at no
        // more than 1 V/s, with the bound applying to the confirmations.
        const int code = rampBiasSetPoint(session, context, {from, m_value, *m_maxRate, bound, {}}, progress);
        // Said only on success, and on stderr, so stdout stays empty. Other codes are returned
        // without a line from here.
        if (code == exitcode::Done && !context.quiet)
            std::fprintf(stderr, "evalkit: the kit reports the VBias set point %s (ramped from %s at no more than "
                                 "%s/s)\n",
                         qPrintable(voltsText(m_value)), qPrintable(voltsText(from)),
                         qPrintable(voltsText(*m_maxRate)));
        return code;
    }

    ConfirmOptions m_confirm;
    std::string m_what;
    double m_value = 0.0;
    // Empty means that the option was not given, which is what selects the direct send in run().
    std::optional<double> m_maxRate;
};

} // namespace

std::unique_ptr<Command> makeSetCommand() { return std::make_unique<SetCommand>(); }
