/*
 * Turns the words of the command line into either a command ready to run or a finished answer. The
 * first "--" may split off a program to run; the rest goes through one CLI11 parse in which each
 * row of the command table registers its own subcommand. Table rows, command objects and
 * subcommands are kept in the same order, so one index serves all three. Help and version text
 * ends up in out with exit code 0, a refusal in err with the bad-arguments code, both with command
 * left empty. Printing and exiting are left to the caller.
 */
#include "commands/commandtable.h"
#include "link/entrynumber.h"
#include "run/exitcode.h"
#include "invocation.h"
#include "options/numberarguments.h"
#include "run/programversion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

constexpr char DESCRIPTION[] =
    "Command-line companion of the EvalKit panel: status, set points and switches confirmed by the kit's "
    "read-back, waiting for TempOK, logging and bias sweeps over the kit's USB serial port.";

// The raw string keeps quotes and line breaks as typed. It stops right after "Exit codes:" because
// exitCodeList() starts each of its lines with the line break.
constexpr char FOOTER[] = R"(Common options go before or after the command. Without --port, --device and
--sim the kit is found by the USB serial number of its bridge, which begins
with "NI". Values take a decimal point or a decimal comma: 28.5 and 28,5 are
the same.

--device NAME runs the same commands on a kit that evalkit-tango serves:
NAME is a device found through TANGO_HOST (lab/evalkit/1) or a full name
(tango://host:45450/lab/evalkit/1#dbase=no). Output, confirmations and exit
codes are the port's; a set point is confirmed once the device reads it back
as VALID, within --confirm-timeout plus the time the device's own ramp needs.
sweep, track and calibrate lock the device for their run (other clients
still read) and unlock it on every ending; without a database nothing stops
another client from writing, and the run says so. A write or a lock the
device refuses (its own checks, access control, another client's lock) ends
the command at once with the device's reason quoted, nothing retried: exit
7. off calls the device's Off and waits for state OFF; track and sweep
overvoltage do not start while the device's own Compensation is on.
calibrate --load loads the written profile into the device. --device needs
the device backend of the evalkit-tango package.

Examples:
  evalkit status --json | jq .temp_C
  evalkit set temp -20 && evalkit wait tempok --timeout 900
  evalkit off

Exit codes:)";

// Pads each code to five columns so the texts line up: 2 gives "  2    " and 130 gives "  130  ".
// The longest int has 11 characters, so with the two blanks and the terminator at most 14 of the
// 16 bytes are used.
std::string exitCodeList()
{
    std::string text;
    for (const auto &meaning : exitcode::MEANINGS) {
        char code[16];
        std::snprintf(code, sizeof code, "  %-5d", meaning.code);
        text += std::string("\n") + code + meaning.text;
    }
    return text;
}

// A word that begins with "-" but reads as a number by the entry rules
// ("-.5", "-inf", "-NaN"): CLI11 takes it for an option unless a digit follows
// the sign.
bool looksLikeNegativeNumber(const std::string &word)
{
    // "-5" is left out because CLI11 already reads it as a value, and a lone "-" because it holds
    // no number.
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9'))
        return false;
    // Lower case lets the one comparison with "-nan" cover every spelling of it.
    const QString text = QString::fromStdString(word).toLower();
    return ParseEntryNumber(text).has_value() || text == QLatin1String("-nan");
}

// Picks the most helpful message for a failed parse, in order: a negative number taken for an
// option, then a word that is no command, then CLI11's own text. The number comes first because
// CLI11's message would only speak of an unknown option.
std::string explain(const CLI::ParseError &e, const CLI::App &app, const std::vector<std::string> &words)
{
    for (const auto &word : words)
        if (looksLikeNegativeNumber(word))
            return std::string(e.what()) + "; a value such as " + quotedValue(word).substr(1, quotedValue(word).size() - 2)
                   + " goes after --, as in: evalkit set temp -- " + word;
    // Without an argument get_subcommands() gives the subcommands that were parsed; with the empty
    // filter below it gives the registered ones, which make up the list in the message.
    if (app.get_subcommands().empty()) {
        std::string commands;
        for (const CLI::App *sub : app.get_subcommands({}))
            commands += (commands.empty() ? "" : ", ") + sub->get_name();
        // The first word that is neither an option nor an option's value is taken as the mistyped
        // command. In "--port /dev/ttyUSB0 stauts" the path is passed over and "stauts" is
        // reported.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string &word = words[i];
            if (word.rfind("-", 0) == 0)
                continue;
            // These must be the common options that take a separate value; one missing here would
            // have its value reported as an unknown command. The test of i keeps words[i - 1]
            // within the list.
            const bool optionValue =
                i > 0 && (words[i - 1] == "--port" || words[i - 1] == "--serial" || words[i - 1] == "--device");
            if (!optionValue)
                return "unknown command " + quotedValue(word) + "; the commands are " + commands;
        }
    }
    return e.what();
}

// CLI11 keeps references to these targets and writes to them during the parse, so they have to
// outlive it.
void addCommonOptions(CLI::App &app, CommonOptions &common, std::string &port, std::string &serial,
                      std::string &device)
{
    auto *portOption = app.add_option("--port", port, "the kit's serial port, opened without discovery")
                           ->type_name("PATH");
    auto *serialOption =
        app.add_option("--serial", serial, "of several kits, the one with this USB serial number")
            ->type_name("NI...");
    auto *sim = app.add_flag("--sim", common.sim, "talk to a simulated kit in this process, for trying things out");
    auto *deviceOption =
        app.add_option("--device", device,
                       "the kit a Tango device serves (lab/evalkit/1 through TANGO_HOST, or "
                       "tango://host:port/a/b/c#dbase=no); needs the evalkit-tango package")
            ->type_name("NAME");
    // An exclusion works both ways in CLI11, so each pair is named once. --serial together with
    // --sim stays allowed.
    portOption->excludes(serialOption);
    portOption->excludes(sim);
    deviceOption->excludes(portOption);
    deviceOption->excludes(serialOption);
    deviceOption->excludes(sim);
    app.add_flag("-q,--quiet", common.quiet, "no progress lines and no notes on stderr; errors are still reported");
}

// "; nothing was sent" after a refusal, unless the command the words named
// talks to no kit.
std::string unsentNote(const CLI::App &app)
{
    // While no subcommand has been parsed the loop finds nothing and the note is given.
    for (const CLI::App *sub : app.get_subcommands())
        for (const auto &entry : commandTable())
            if (sub->get_name() == entry.word && entry.needs.kit != KitNeed::Kit)
                return {};
    return "; nothing was sent";
}

// Adds the program's name and the line break, so callers pass the bare sentence. The command stays
// empty, which tells runEvalkit to exit with this code.
ParsedArguments refused(int code, std::string line)
{
    ParsedArguments result;
    result.exitCode = code;
    result.err = "evalkit: " + line + "\n";
    return result;
}

// program holds the words after "--" when parseArguments split them off, and is empty otherwise;
// it goes untouched to the command's finish().
ParsedArguments parseOnce(const std::vector<std::string> &words, const std::optional<std::vector<std::string>> &program)
{
    CLI::App app(DESCRIPTION, "evalkit");
    app.set_version_flag("--version", programVersion());
    app.footer(FOOTER + exitCodeList());
    app.require_subcommand(1);
    ParsedArguments result;
    std::string port, serial, device;
    addCommonOptions(app, result.common, port, serial, device);
    // Subcommands made after this pass options they don't know to the main
    // program: the common options work on either side of the command.
    app.fallthrough();
    const auto &table = commandTable();
    // Each command lives on the heap, so its address holds while the vector grows and options
    // bound to its members stay valid.
    std::vector<std::unique_ptr<Command>> commands;
    std::vector<CLI::App *> subs;
    for (const auto &entry : table) {
        commands.push_back(entry.make());
        subs.push_back(commands.back()->add(app, entry.word));
    }

    try {
        // CLI11 takes the arguments in reverse order.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports --help and --version as exceptions with exit code 0. Its exit() writes to
        // the string streams here, so the text reaches standard output through the caller, which
        // checks that write.
        if (e.get_exit_code() == 0) {
            std::ostringstream out, err;
            app.exit(e, out, err);
            result.out = out.str();
            return result;
        }
        // A value that did not fit: its message is whole already.
        if (e.get_name() == "ValidationError")
            return refused(exitcode::BadArguments, std::string(e.what()) + unsentNote(app));
        return refused(exitcode::BadArguments, explain(e, app, words) + " (see evalkit --help)");
    }
    // require_subcommand(1) lets exactly one command through, so the first parsed one is the one
    // asked for.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!subs[i]->parsed())
            continue;
        const CommandNeeds needs = table[i].needs;
        // Only a command that talks to a kit could have sent anything.
        const std::string unsent = needs.kit == KitNeed::Kit ? "; nothing was sent" : "";
        if (!device.empty() && needs.kit != KitNeed::Kit)
            return refused(exitcode::BadArguments, subs[i]->get_name() + " talks to no kit, so it takes no --device");
        // finish() has the last word on the arguments: a text it returns becomes the refusal, with
        // the command's name in front.
        if (const auto error = commands[i]->finish(program))
            return refused(exitcode::BadArguments, subs[i]->get_name() + ": " + *error + unsent);
        result.common.device = QString::fromStdString(device);
        // The last field decides whether a port named with --port also has its USB serial number
        // looked up.
        result.common.choice = {QString::fromStdString(port), QString::fromStdString(serial), needs.usbSerial};
        result.command = std::move(commands[i]);
        result.needs = needs;
        return result;
    }
    return refused(exitcode::BadArguments, "no command given (see evalkit --help)");
}

} // namespace

ParsedArguments parseArguments(int argc, const char *const argv[])
{
    // Skips the program's name, so argc must be at least 1.
    std::vector<std::string> words(argv + 1, argv + argc);
    const auto mark = std::find(words.begin(), words.end(), std::string("--"));
    // What follows the first "--" of a sweep is the program to run at each
    // point, passed on untouched; elsewhere "--" keeps its usual meaning
    // (what follows is no option: set temp -- -.5).
    if (mark != words.end()) {
        // Only a "--" with such a command's word before it splits the line. "sweep a.csv --
        // ./measure --fast" parses "sweep a.csv" and hands over "./measure --fast", whose option
        // CLI11 never sees. A "--" with nothing after it gives an empty list, which finish() can
        // tell from no "--" at all.
        for (const auto &entry : commandTable())
            if (entry.needs.programAfterDashes && std::find(words.begin(), mark, entry.word) != mark)
                return parseOnce({words.begin(), mark}, std::vector<std::string>(mark + 1, words.end()));
    }
    return parseOnce(words, std::nullopt);
}
