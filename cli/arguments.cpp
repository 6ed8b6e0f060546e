/*
 * Turns the command line into a ParsedArguments: an Invocation ready to run, a help or version
 * text, or an error text with its exit code. parseArguments cuts off the command a sweep runs,
 * parseOnce has CLI11 sort the words into Texts and Invocation, and finish then reads the numbers
 * out of Texts and builds the kit command. explain words the errors CLI11 raises. Texts and
 * Invocation are bound to the parser by reference, so both must stay in place until the parse is
 * over.
 */
#include "entrynumber.h"
#include "exitcode.h"
#include "invocation.h"
#include "numberarguments.h"
#include "numbers.h"
#include "programlookup.h"
#include "programversion.h"
#include "protocol.h"
#include "sweepoptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

namespace {

// Shown under evalkit --help; the numbers must stay in step with the exitcode constants.
constexpr char EXIT_CODES[] = R"(Exit codes:
  0    done
  1    kit or link failure: no kit found, a port that would not open, a failed exchange
  2    bad arguments: nothing was sent to the kit
  3    time-out: wait tempok, or a sweep point that did not settle within 60 s
  4    link lost in the middle of a run
  130  interrupted (Ctrl-C or SIGTERM)

Common options go before or after the command. Without --port and --sim the
kit is found by the USB serial number of its bridge, which begins with "NI".
Values take a decimal point or a decimal comma: 28.5 and 28,5 are the same.)";

// Takes the place of COMMON_NOTE under sweep's help, so it ends with its own copy of that line;
// change both together.
constexpr char SWEEP_NOTE[] = R"(After --: a program and its arguments, run as given (no shell) once at each
settled point, with EVALKIT_VBIAS (the point's set point), EVALKIT_POINT (its
index, from 0) and EVALKIT_TEMP (the measured temperature) in its environment.
Its exit status goes into the row; a failing command stops the sweep (exit 1).
A point that has not settled within 60 s ends the sweep (exit 3). At the end,
on an error and on Ctrl-C, the bias set point found before the sweep is brought
back at --max-rate; a second Ctrl-C leaves it where it is.

Common options (see evalkit --help): --port PATH, --serial NI..., --sim, --quiet)";

constexpr char COMMON_NOTE[] = "Common options (see evalkit --help): --port PATH, --serial NI..., --sim, --quiet";

// The texts as typed; numbers are read after parsing, by the entry rules.
struct Texts {
    // The defaults are texts too, so they pass the same checks as typed values. timeout and
    // duration start empty, which finish takes as "not given".
    std::string setWhat, setValue, state, waitWhat, timeout, interval = "1", duration;
    std::string sweepWhat, from, to, step, tolerance = "0.01", hold = "1", rate = "1";
    std::string port, serial;
};

// The CLI::App owns these; the pointers hold only while it lives. finish asks each one whether it
// was parsed.
struct Commands {
    CLI::App *ports, *status, *set, *bias, *amps, *darkmode, *wait, *log, *sweep;
};

// Makes each subcommand with the common options in its footer; sweep sets a longer footer
// afterwards.
CLI::App *command(CLI::App &app, const char *name, const char *description)
{
    CLI::App *sub = app.add_subcommand(name, description);
    sub->footer(COMMON_NOTE);
    return sub;
}

// Declares the whole grammar. CLI11 checks what can be judged from the words alone (required, one
// of a set, mutually exclusive); numbers are stored as text and judged in finish, so their errors
// follow the entry rules and not CLI11's own number parsing.
Commands build(CLI::App &app, Texts &t, Invocation &inv)
{
    // CLI11 raises --version, like --help, as a ParseError with exit code 0; parseOnce tells it
    // from a real error by that code.
    app.set_version_flag("--version", programVersion());
    app.footer(EXIT_CODES);
    // Exactly one command: the if chain in finish relies on it, and so do the targets that several
    // commands share.
    app.require_subcommand(1);
    // Subcommands made after this pass options they don't know to the main
    // program: the common options work on either side of the command.
    app.fallthrough();
    auto *port = app.add_option("--port", t.port, "the kit's serial port, opened without discovery")
                     ->type_name("PATH");
    auto *serial = app.add_option("--serial", t.serial, "of several kits, the one with this USB serial number")
                       ->type_name("NI...");
    auto *sim = app.add_flag("--sim", inv.sim, "talk to a simulated kit in this process");
    // CLI11 applies an exclusion both ways, so the order of the two options doesn't matter.
    // --serial together with --sim is not refused here.
    port->excludes(serial);
    port->excludes(sim);
    app.add_flag("-q,--quiet", inv.quiet, "no progress and no notes on stderr; errors still");

    Commands c{};
    c.ports = command(app, "ports", "list every serial port with its USB serial number; kit candidates marked");
    c.status = command(app, "status", "one status exchange, printed as a table with units");
    c.status->add_flag("--json", inv.json, "one JSON object: numbers as numbers, flags as booleans");

    c.set = command(app, "set", "set the bias voltage (0 to 50 V) or the TEC set temperature (-273.15 to 30 °C)");
    c.set->add_option("what", t.setWhat, "vbias or temp")->required()->check(CLI::IsMember({"vbias", "temp"}));
    c.set->add_option("value", t.setValue, "volts or °C; out of range or no number: refused, nothing sent")
        ->required();

    const auto onOff = CLI::IsMember({"on", "off"});
    c.bias = command(app, "bias", "switch the bias supply on or off");
    c.amps = command(app, "amps", "switch the amplifier supply on or off");
    c.darkmode = command(app, "darkmode", "switch DarkMode (all LEDs of the kit dark) on or off");
    // One state text serves all three switches, since only one command can be parsed in a run.
    for (CLI::App *sub : {c.bias, c.amps, c.darkmode})
        sub->add_option("state", t.state, "on or off")->required()->check(onOff);

    c.wait = command(app, "wait", "poll the status until the kit reports TempOK \"Yes\"");
    // The word is checked here and not read again; the parsed subcommand alone decides what runs.
    c.wait->add_option("condition", t.waitWhat, "tempok")->required()->check(CLI::IsMember({"tempok"}));
    c.wait->add_option("--timeout", t.timeout, "give up after S seconds (exit 3); default: wait until interrupted")
        ->type_name("S");

    c.log = command(app, "log", "one CSV row of status per interval until Ctrl-C or the duration ends");
    c.log->add_option("file", inv.csvPath, "a new CSV file (never overwritten)")->required()->type_name("FILE.csv");
    c.log->add_option("--interval", t.interval, "seconds between rows; 0: as fast as the kit answers (default 1)")
        ->type_name("S");
    c.log->add_option("--duration", t.duration, "stop after S seconds (exit 0)")->type_name("S");

    c.sweep = command(app, "sweep", "step the bias set point, log a row at each settled point, "
                                    "optionally run a command there: sweep vbias FROM TO STEP --csv FILE [-- CMD ARG...]");
    c.sweep->footer(SWEEP_NOTE);
    c.sweep->add_option("quantity", t.sweepWhat, "vbias")->required()->check(CLI::IsMember({"vbias"}));
    c.sweep->add_option("from", t.from, "first set point, V")->required()->type_name("FROM");
    c.sweep->add_option("to", t.to, "last set point, V")->required()->type_name("TO");
    c.sweep->add_option("step", t.step, "step size, V (above 0; the direction follows FROM and TO)")
        ->required()->type_name("STEP");
    c.sweep->add_option("--settle-tol", t.tolerance, "measured VBias within this of the set point (default 0.01 V)")
        ->type_name("V");
    c.sweep->add_option("--hold", t.hold, "for this long (default 1 s)")->type_name("S");
    c.sweep->add_option("--max-rate", t.rate, "the set point never moves faster (default 1 V/s)")->type_name("V/s");
    // Goes straight into inv.sweep; finish later fills in only the numbers there and leaves this
    // flag alone.
    c.sweep->add_flag("--require-tempok", inv.sweep.requireTempOk, "a point also needs TempOK \"Yes\"");
    // Shares csvPath with log's file argument, which works because the two commands can't occur
    // together.
    c.sweep->add_option("--csv", inv.csvPath, "a new CSV file (never overwritten)")->required()
        ->type_name("FILE");
    return c;
}

// Reads one checked number into target; false with the message set.
template <class Read>
bool take(double &target, std::string &error, Read read)
{
    // read returns a variant of message or number. On a message target keeps its old value, so a
    // default in Invocation survives a failed read.
    auto result = read();
    if (auto *message = std::get_if<std::string>(&result)) {
        error = *message;
        return false;
    }
    target = std::get<double>(result);
    return true;
}

// The numbers and the kit command, once CLI11 has accepted the words.
std::string finish(const Commands &c, const Texts &t, Invocation &inv)
{
    // Returns an empty string on success, else the message for the user. On failure inv may be
    // half filled; parseOnce then drops it.
    std::string error;
    // port and serial are empty when not given. The third member is true for log and sweep only,
    // the two commands that write a CSV file.
    inv.choice = {QString::fromStdString(t.port), QString::fromStdString(t.serial),
                  c.log->parsed() || c.sweep->parsed()};
    if (c.ports->parsed()) {
        inv.command = Invocation::Command::Ports;
    } else if (c.status->parsed()) {
        inv.command = Invocation::Command::Status;
    } else if (c.set->parsed()) {
        inv.command = Invocation::Command::Send;
        const bool vbias = t.setWhat == "vbias";
        double value = 0;
        // With "set vbias 60", above the 50 V the help allows, the read gives a message and finish
        // returns before any kit command is built.
        if (!take(value, error, [&] { return numberInRange(t.setValue, vbias ? VBIAS_RANGE : TEMPERATURE_RANGE); }))
            return error;
        // The command is written from the parsed number, not from the typed text, so 28,5 and 28.5
        // send the same thing.
        inv.kitCommand = buildCommand(vbias ? cmd::SetVBias : cmd::SetTemperature, numberText(value));
    } else if (c.bias->parsed() || c.amps->parsed() || c.darkmode->parsed()) {
        inv.command = Invocation::Command::Send;
        const char *word = c.bias->parsed() ? cmd::BiasEnable : c.amps->parsed() ? cmd::AmpsEnable : cmd::DarkMode;
        // CLI11 has let through only "on" and "off", so whatever is not "on" here is "off".
        inv.kitCommand = buildCommand(word, t.state == "on" ? "1" : "0");
    } else if (c.wait->parsed()) {
        inv.command = Invocation::Command::WaitTempOk;
        // Without --timeout the text is empty and timeoutSeconds is left unset by this function.
        if (!t.timeout.empty()) {
            double timeout = 0;
            if (!take(timeout, error, [&] { return positiveNumber(t.timeout, "--timeout", "seconds", true); }))
                return error;
            inv.timeoutSeconds = timeout;
        }
    } else if (c.log->parsed()) {
        inv.command = Invocation::Command::Log;
        // No test for empty is needed as for --duration, because the default "1" is read like a
        // typed value. The last argument says whether 0 is accepted: it is for --interval, where 0
        // means as fast as the kit answers, but not for --duration.
        if (!take(inv.intervalSeconds, error,
                  [&] { return positiveNumber(t.interval, "--interval", "seconds", true); }))
            return error;
        if (!t.duration.empty()) {
            double duration = 0;
            if (!take(duration, error, [&] { return positiveNumber(t.duration, "--duration", "seconds", false); }))
                return error;
            inv.durationSeconds = duration;
        }
    } else if (c.sweep->parsed()) {
        inv.command = Invocation::Command::Sweep;
        sweep::SweepOptions &s = inv.sweep;
        // Copies of the bias range with their own labels, so that a message can tell FROM from TO.
        NumberRange from = VBIAS_RANGE, to = VBIAS_RANGE;
        from.what = "FROM";
        to.what = "TO";
        // The chain stops at the first value that fails, so error holds the message for that one,
        // in this order, and the later fields are not read.
        if (!take(s.from, error, [&] { return numberInRange(t.from, from); })
            || !take(s.to, error, [&] { return numberInRange(t.to, to); })
            || !take(s.step, error, [&] { return positiveNumber(t.step, "STEP", "volts", false); })
            || !take(s.settleTolerance, error,
                     [&] { return positiveNumber(t.tolerance, "--settle-tol", "volts", false); })
            || !take(s.hold, error, [&] { return positiveNumber(t.hold, "--hold", "seconds", true); })
            || !take(s.maxRate, error, [&] { return positiveNumber(t.rate, "--max-rate", "V/s", false); }))
            return error;
    }
    return {};
}

// A word that begins with "-" but reads as a number by the entry rules
// ("-.5", "-inf", "-NaN"): CLI11 takes it for an option unless a digit follows
// the sign.
bool looksLikeNegativeNumber(const std::string &word)
{
    // "-5" leaves here, since CLI11 reads it as a value by itself; "-.5" and "-inf" go on to the
    // test below. A lone "-" is too short to be a number.
    if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9'))
        return false;
    // Lower case lets the single comparison with "-nan" cover "-NaN" and "-NAN" too.
    const QString text = QString::fromStdString(word).toLower();
    return ParseEntryNumber(text).has_value() || text == QLatin1String("-nan");
}

// Chooses the most helpful wording for a parse error. The hint about negative numbers comes first,
// because such a word would otherwise be reported as an unknown option; then a mistyped command;
// else CLI11's own message stands.
std::string explain(const CLI::ParseError &e, const CLI::App &app, const std::vector<std::string> &words)
{
    for (const auto &word : words)
        if (looksLikeNegativeNumber(word))
            return std::string(e.what()) + "; a value such as " + word + " goes after --, as in: evalkit set temp -- "
                   + word;
    // Called without an argument, get_subcommands gives the commands that were parsed; with an
    // empty filter, as below, it gives all that are defined.
    if (app.get_subcommands().empty()) {
        std::string commands;
        for (const CLI::App *sub : app.get_subcommands({}))
            commands += (commands.empty() ? "" : ", ") + sub->get_name();
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string &word = words[i];
            if (word.rfind("-", 0) == 0)
                continue;
            // In "--port /dev/ttyUSB0 stat" the path is the value of --port and is passed over, so
            // "stat" is named as the unknown command. "--port=PATH" is one word and is skipped for
            // its dash.
            const bool optionValue = i > 0 && (words[i - 1] == "--port" || words[i - 1] == "--serial");
            if (!optionValue)
                return "unknown command " + word + "; the commands are " + commands;
        }
    }
    // Also reached when there are only options, as in "evalkit --quiet": no word can be blamed.
    return e.what();
}

// Parses words, which hold no program name. commandGiven is kept apart from command so that a "--"
// with nothing after it can be told from no "--" at all: the first is an error, the second a sweep
// that runs no program. Each failing step returns at once with BadArguments.
ParsedArguments parseOnce(const std::vector<std::string> &words, std::vector<std::string> command,
                          bool commandGiven)
{
    CLI::App app("Command-line companion of the EvalKit panel: status, set points, switches, waiting for TempOK, "
                 "logging and sweeps over the kit's USB serial port.",
                 "evalkit");
    Texts texts;
    Invocation inv;
    const Commands commands = build(app, texts, inv);
    ParsedArguments result;
    try {
        // CLI11 takes the arguments in reverse order.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        std::ostringstream out, err;
        // Help and version: app.exit writes the text into out, and exitCode stays as
        // ParsedArguments sets it up.
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);
            result.out = out.str();
            return result;
        }
        result.exitCode = exitcode::BadArguments;
        result.err = "evalkit: " + explain(e, app, words) + " (see evalkit --help)\n";
        return result;
    }
    const std::string error = finish(commands, texts, inv);
    if (!error.empty()) {
        result.exitCode = exitcode::BadArguments;
        result.err = "evalkit: " + error + "; nothing was sent\n";
        return result;
    }
    if (inv.command == Invocation::Command::Sweep) {
        if (commandGiven && command.empty()) {
            result.exitCode = exitcode::BadArguments;
            result.err = "evalkit: sweep: no command after --; nothing was sent\n";
            return result;
        }
        inv.sweep.command = std::move(command);
        if (const auto error = sweep::sweepOptionsError(inv.sweep)) {
            result.exitCode = exitcode::BadArguments;
            result.err = "evalkit: sweep: " + error->toStdString() + "; nothing was sent\n";
            return result;
        }
        if (!inv.sweep.command.empty()) {
            // Only the program is looked up, not its arguments, so a mistyped name is reported
            // before the bias moves and not at the first settled point.
            if (const auto problem = programProblem(inv.sweep.command.front())) {
                result.exitCode = exitcode::BadArguments;
                result.err = "evalkit: sweep: cannot run the command \"" + inv.sweep.command.front() + "\": " + *problem
                             + "; nothing was sent\n";
                return result;
            }
        }
    }
    // The only place that sets invocation; after help, version or an error it stays as
    // ParsedArguments made it.
    result.invocation = std::move(inv);
    return result;
}

} // namespace

// Expects argc of at least 1, as argv[0] is skipped. "sweep vbias 28 30 1 --csv a.csv -- echo hi"
// becomes the words up to a.csv and the command {echo, hi}.
ParsedArguments parseArguments(int argc, const char *const argv[])
{
    std::vector<std::string> words(argv + 1, argv + argc);
    // Finds the first "--", so any later one stays part of the sweep's command. "sweep" is looked
    // for anywhere before it, because common options may precede the command.
    const auto mark = std::find(words.begin(), words.end(), std::string("--"));
    // What follows the first "--" of a sweep is the command to run at each
    // point, passed on untouched; elsewhere "--" keeps its usual meaning
    // (what follows is no option: set temp -- -.5).
    if (mark != words.end() && std::find(words.begin(), mark, std::string("sweep")) != mark)
        return parseOnce({words.begin(), mark}, {mark + 1, words.end()}, true);
    return parseOnce(words, {}, false);
}
