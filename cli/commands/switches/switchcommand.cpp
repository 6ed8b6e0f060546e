// evalkit bias|amps|darkmode on|off: one switch of the kit.
#include "commands/commandtable.h"
#include "moves/confirmedcommand.h"
#include "run/exitcode.h"
#include "options/options.h"

#include <functional>

namespace {

// One class serves the three on/off commands: each factory below gives it a help text and the
// function that builds the kit command. The parse leaves "on" or "off" in m_state, and run() turns
// that into a bool, builds the command and has it sent and confirmed as the options say.
class SwitchCommand : public Command {
public:
    using Make = KitCommand (*)(bool on);
    SwitchCommand(const char *description, Make make) : m_description(description), m_make(make) {}


    CLI::App *add(CLI::App &app, const char *word) override
    {
        // Built from the word it is registered under, so the examples in the help fit each of the
        // three commands.
        const std::string example = std::string("  evalkit ") + word;
        CLI::App *sub = addSubcommand(app, word, m_description,
                                      example + " on\n" + example + " off --confirm-timeout 5\n\n"
                                          "The kit's status is read back until it reports the state asked for (exit 0),\n"
                                          "or --confirm-timeout passes (exit 5).");
        addWord(*sub, "state", m_state, {"on", "off"}, "on or off (the state is set; nothing is toggled)")
            ->required();
        addConfirmOptions(*sub, m_confirm);
        return sub;
    }

    int run(const RunContext &context) override
    {
        Kit &session = *context.kitLink;
        // Anything but "on" counts as off, which holds only because addWord() lets no third word
        // through.
        return sendKitCommand(session, context, m_make(m_state == "on"), m_confirm);
    }

private:
    ConfirmOptions m_confirm;
    // Only the pointer is kept, so the text must outlive the command; the factories pass string
    // literals, which do.
    const char *m_description;
    Make m_make;
    std::string m_state;
};

} // namespace

std::unique_ptr<Command> makeBiasCommand()
{
    return std::make_unique<SwitchCommand>("switch the bias supply on or off", &KitCommand::biasSupply);
}

std::unique_ptr<Command> makeAmpsCommand()
{
    return std::make_unique<SwitchCommand>("switch the amplifier supply (VAmp+ and VAmp-) on or off",
                                           &KitCommand::ampsSupply);
}

std::unique_ptr<Command> makeDarkModeCommand()
{
    return std::make_unique<SwitchCommand>("switch DarkMode (all LEDs of the kit dark) on or off",
                                           &KitCommand::darkMode);
}
