// evalkit set vbias VOLTS | set temp CELSIUS: one set point.
#include "commandlist.h"
#include "exitcode.h"
#include "numberarguments.h"
#include "options.h"
#include "sendcommand.h"

namespace {

// Holds the word and the value from the parse until run() makes one kit command of them. The range
// is checked during the parse, so a value out of range never gets as far as run().
class SetCommand : public Command {
public:
    const char *name() const override { return "set"; }

    // The range check keeps a pointer to this object, so the command must stay alive and in place
    // until the parse is over.
    CLI::App *add(CLI::App &app) override
    {
        CLI::App *sub = addSubcommand(app, name(),
                                      "set the bias voltage (0 to 50 V) or the TEC set temperature "
                                      "(-273.15 to 30 °C)",
                                      "  evalkit set vbias 28.5\n  evalkit set temp -20 && evalkit wait tempok\n"
                                      "  evalkit set temp -- -.5     (a value that begins with -. goes after --)\n\n"
                                      "The kit's status is read back until it reports the set point at two decimals "
                                      "as sent\n(exit 0), or --confirm-timeout passes (exit 5).");
        addWord(*sub, "what", m_what, {"vbias", "temp"}, "vbias or temp")->required();
        // CLI11 reads the options in the order they were added: "what" is
        // known when the value is read against its range.
        addNumber(
            *sub, "value", m_value,
            [this](const std::string &text) {
                // m_what is read when the check runs, not when add() does, so it holds the word
                // the user typed. Any word but vbias gets the temperature range, which is enough
                // because only two words are accepted.
                return numberInRange(text, m_what == "vbias" ? VBIAS_RANGE : TEMPERATURE_RANGE);
            },
            "volts or °C; out of range or no number: refused, nothing sent")
            ->required()
            ->type_name("VALUE");
        addConfirmOptions(*sub, m_confirm);
        return sub;
    }

    int run(KitSession &session, const RunContext &context) override
    {
        // Must choose by the same test as the range check in add(); otherwise a number checked as
        // a temperature could go out as volts.
        return sendKitCommand(session, context,
                              m_what == "vbias" ? KitCommand::setVBias(m_value)
                                                : KitCommand::setTemperature(m_value),
                              m_confirm);
    }

private:
    ConfirmOptions m_confirm;
    std::string m_what;
    // The argument is required, so this zero is not what a run sends unless the user typed it.
    double m_value = 0.0;
};

} // namespace

// The class is local to this file, so other code gets the command through this function.
std::unique_ptr<Command> makeSetCommand() { return std::make_unique<SetCommand>(); }
