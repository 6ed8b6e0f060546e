// evalkit sweep vbias FROM TO STEP --csv FILE [-- CMD ARG...]: steps the bias
// set point, writes a row at each settled point, runs the command there.
// evalkit sweep overvoltage FROM TO STEP --vbd V --at °C --coefficient mV/K
// ...: the same over overvoltages, each point's bias from the temperature at
// its start.
#include "commands/commandtable.h"
#include "moves/heldrun.h"
#include "options/profileoption.h"
#include "options/compensationoptions.h"
#include "output/csvfile.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/output.h"
#include "run/owncommandline.h"
#include "sweep/pointoptions.h"
#include "run/programlookup.h"
#include "options/rampoptions.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepdryrun.h"
#include "sweep/sweepoptions.h"
#include "rows/sweeptofile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

// Turns the command line into a sweep over set points or overvoltages, then prints its plan or
// runs it into a CSV file. The parse fills the members, finish() judges them together and
// completes m_options, and run() either goes to dryRun() or takes hold of the kit and calls
// runSweep(). Whether m_options.compensation is set decides between the two kinds of sweep from
// finish() onwards. The sweep's own ending codes are returned as the process's exit codes, so the
// build stops here if the two sets drift apart.
static_assert(sweep::ExitDone == exitcode::Done && sweep::ExitFailure == exitcode::KitFailure
                  && sweep::ExitBadArguments == exitcode::BadArguments && sweep::ExitTimeout == exitcode::TimedOut
                  && sweep::ExitLinkLost == exitcode::LinkLost && sweep::ExitInterrupted == exitcode::Interrupted
                  && sweep::ExitNotTaken == exitcode::NotTaken,
              "the sweep's endings are the program's exit codes");

namespace {

// add() sets this as the subcommand's footer. The raw literal lets the quotes and line breaks
// stand unescaped. Limits, exit codes and environment names are repeated here as plain text, so a
// change to one of them in the code has to be made here by hand as well.
constexpr char SWEEP_NOTE[] = R"(STEP is a size: the sweep goes up or down as FROM and TO say; a negative
STEP is taken only for a sweep that goes down. Every set point that goes out,
on the ramps and on the way back, is confirmed by reading the status back.
After --: a program and its arguments, run as given (no shell) once at each
settled point, in a process group of its own, with EVALKIT_VBIAS (the point's
set point), EVALKIT_POINT (its index, from 0) and EVALKIT_TEMP (the measured
temperature) in its environment, and in an overvoltage sweep also
EVALKIT_OVERVOLTAGE (the point's overvoltage) and EVALKIT_VBD (the breakdown
voltage its bias came from). Its exit status goes into the row; a failing
command stops the sweep (exit 1) unless --keep-going. A point that has not
settled within --settle-timeout ends the sweep (exit 3). At the end, on an
error and on Ctrl-C, SIGTERM or SIGHUP, the command's whole process group is
ended (SIGTERM, SIGKILL 2 s later) and the bias set point found before the
sweep is brought back at --max-rate: "restored to" once the kit reports it,
else "sent ..., not confirmed" and exit 5. A second Ctrl-C leaves it where it
is. A sweep killed with kill -9 leaves the bias where it was: evalkit off is
the way back.

sweep overvoltage: FROM, TO and STEP are overvoltages (-50 to 50 V), and
--vbd, --at and --coefficient (--quadratic, --max-bias) give the breakdown
voltage's model as for evalkit track. Each point's bias is Vbd(T) + Vov on
the 0.01 V grid, T the temperature the kit reports as the point starts; the
point keeps that bias while it settles and its command runs, so points taken
at different temperatures have the same overvoltage. A bias outside 0 V to
--max-bias is clamped, and the clamp is said. The rows have
overvoltage_point_V, vbias_point_V, vbd_V and temp_point_C. --dry-run opens
nothing, so it shows the biases at --dry-run-temp (default: --at).

Examples:
  evalkit sweep vbias 26 30 0.25 --hold 2 --csv sweep.csv -- ./acquire --seconds 10
  evalkit sweep vbias 30 26 0.5 --hold 60 --dry-run
  evalkit --sim sweep vbias 28 27 0.5 --csv try.csv -- sh -c 'echo $EVALKIT_VBIAS'
  evalkit sweep overvoltage 2 5 0.5 --vbd 24.5 --at 25 --coefficient 54 --csv ov.csv -- ./acquire

Common options (see evalkit --help): --port PATH, --serial NI..., --sim, --quiet)";

// Joins the checked options, the open file and the comment lines into one request and returns the
// sweep's exit code unchanged. The file stays the caller's; it is passed by reference.
int runSweep(Kit &session, const RunContext &context, CsvFile &file, const sweep::SweepOptions &options,
             bool capture, const std::vector<std::string> &comments)
{
    SweepToFile request(options, ownCommandLine());
    request.comments = comments;
    request.capture = capture;
    request.quiet = context.quiet;
    const SweepToFileOutcome outcome = runSweepToFile(session, context.kit, file, request);
    // --quiet silences only the message of a sweep that ended as Done; each other ending says why.
    if (outcome.exitCode != exitcode::Done || !context.quiet)
        std::fprintf(stderr, "evalkit: %s\n", outcome.message.c_str());
    return outcome.exitCode;
}

// The option helpers are given references to members, and the parse callbacks use this, so the
// object has to stay in place from add() to the end of run(). The CSV file is a member too, as
// prepare() creates it and run() fills or discards it.
class SweepCommand : public Command {
public:

    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = app.add_subcommand(word, "step the bias set point, log a row at each settled point, "
                                                   "optionally run a command there: sweep vbias FROM TO STEP --csv "
                                                   "FILE [-- CMD ARG...]; sweep overvoltage FROM TO STEP --vbd V "
                                                   "--at CELSIUS --coefficient mV/K ... steps the overvoltage");
        sub->footer(SWEEP_NOTE);
        sweep::SweepOptions &s = m_options;
        addWord(*sub, "quantity", m_quantity, {"vbias", "overvoltage"},
                "vbias (set points) or overvoltage (Vbd(T) + Vov at each point's start)")
            ->required();
        // The quantity is read first, so its range applies; finish() checks
        // again once all is read.
        const auto point = [this](std::string &text, const char *what) {
            // Keeps the text as typed beside the number, so that quantityProblem() can judge it
            // again. The captured reference is bound to m_fromText or m_toText, not to a local of
            // add(), and so is still good when the parse runs later.
            return [this, &text, what](const std::string &t) {
                text = t;
                return numberInRange(t, pointRange(what));
            };
        };
        addNumber(*sub, "from", s.from, point(m_fromText, "FROM"), "first point, V")->required()->type_name("FROM");
        addNumber(*sub, "to", s.to, point(m_toText, "TO"), "last point, V")->required()->type_name("TO");
        // The sign is checked against the direction once FROM and TO are known.
        constexpr NumberRange step{"STEP", {-KitLimits::VBIAS.max, KitLimits::VBIAS.max}, "V"};
        // The range is captured by copy, because the local named step is gone when the parse calls
        // this. Both signs pass here: "30 26 -0.5" is a sweep that goes down.
        addNumber(*sub, "step", s.step, [step](const std::string &t) { return numberInRange(t, step); },
                  "step size, V (the direction follows FROM and TO)")
            ->required()->type_name("STEP");
        addPointOptions(*sub, s);
        addRampOptions(*sub, m_ramp, "the set point never moves faster",
                       "how long the kit may take to report a set point sent");
        sub->add_flag("--keep-going", s.keepGoing, "a failing command's status goes into its row and the sweep goes "
                                                   "on (exit 1 at the end)");
        sub->add_flag("--dry-run", dryRunAsked, "print the points and how long the sweep takes at least; open and send "
                                             "nothing");
        sub->add_flag("--capture", m_capture,
                      "the command's last line of output (still shown) goes into the row: one number as \"result\", "
                      "a JSON object of numbers as one \"result_<key>\" column a key");
        sub->add_option("--csv", m_path, "a new CSV file (never overwritten); required unless --dry-run")
            ->type_name("FILE");
        // The returned handles are kept since a filled parameter does not show whether its option
        // was given; quantityProblem() asks the handles instead.
        m_model = addCompensationOptions(*sub, m_params, OvervoltageOption::Left);
        addCalibrationOption(*sub, m_calibration);
        dryRunAskedTempOption = addNumber(
            *sub, "--dry-run-temp", dryRunAskedTemp,
            [](const std::string &t) {
                return numberInRange(t, {"--dry-run-temp", CompensationLimits::PLAUSIBLE_TEMPERATURE, "°C"});
            },
            "sweep overvoltage --dry-run: the biases at this temperature (default: --at)")
            ->type_name("CELSIUS");
        return sub;
    }


    // Returns the first problem found, or nothing once m_options is complete. A missing program
    // means that there was no "--" at all, while an empty list means a "--" with nothing behind
    // it; only the second is an error in itself.
    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &program) override
    {
        if (program && program->empty())
            return std::string("no command after --");
        // Has to come before sweepOptionsError(): it sets the compensation, which is part of the
        // options checked there.
        if (const auto problem = quantityProblem())
            return problem;
        if (m_path.empty() && !dryRunAsked)
            return std::string("--csv is required: the new file the rows go to (or --dry-run to see the plan)");
        if (m_capture && !program)
            return std::string("--capture reads the output of a command: give one after --");
        // An empty command stands for a sweep that runs none, which is also how the program check
        // below knows to stay out.
        m_options.command = program.value_or(std::vector<std::string>{});
        m_options.maxRate = m_ramp.rate;
        m_options.confirmTimeout = m_ramp.confirmSeconds;
        if (const auto error = sweep::sweepOptionsError(m_options))
            return error->toStdString();
        // Only the first word is a program; the rest are its arguments. A program that cannot be
        // run is refused here, before the bias has moved, and not at the first settled point.
        if (!m_options.command.empty())
            if (const auto problem = programProblem(m_options.command.front()))
                return "cannot run the command " + quotedValue(m_options.command.front()) + ": " + *problem;
        return std::nullopt;
    }

    // --dry-run: the plan, with no port opened.
    int dryRun() const
    {
        // No kit is asked, so the temperature has to come from the options: --dry-run-temp if
        // given, else the model's reference temperature. With --at 25 and neither a profile nor
        // --dry-run-temp, the biases are those at 25 °C.
        const double celsius = dryRunAskedTemp.value_or(m_params.referenceTemp);
        const CalibratedStart start = calibratedStart(m_calibration, m_params, celsius);
        if (start.refused) {
            std::fprintf(stderr, "evalkit: %s; dry run: no port was opened and nothing was sent\n",
                         start.refused->c_str());
            return exitcode::BadArguments;
        }
        warnOfTheModel();
        if (start.warning)
            std::fprintf(stderr, "evalkit: warning: %s\n", start.warning->c_str());
        // Only the plan goes to stdout; the warnings and the closing line go to stderr, so the
        // plan can be piped or saved by itself.
        if (!writeStdout(sweep::dryRunText(m_options, celsius).toStdString()))
            return stdoutFailed(errno);
        std::fputs("evalkit: dry run: no port was opened and nothing was sent\n", stderr);
        return exitcode::Done;
    }

    // The file made here is the one run() writes to. The refusals in run() that come before
    // runSweep() discard it, as abandon() does, so a sweep that never began leaves no file behind.
    std::string prepare() override { return m_file.create(m_path); }
    void abandon() override { m_file.discard(); }
    int run(const RunContext &context) override
    {
        // Must stay ahead of the next line: a dry run opens no port, so the kit link must not be
        // dereferenced for it.
        if (dryRunAsked)
            return dryRun();
        Kit &session = *context.kitLink;
        // Stands before everything that uses the session, which is what makes "nothing was sent"
        // true.
        if (const auto refused = calibrationKitProblem(m_calibration, context.kit)) {
            std::fprintf(stderr, "evalkit: %s; nothing was sent\n", refused->c_str());
            m_file.discard();
            return exitcode::BadArguments;
        }
        for (const auto &winner : m_calibration.winners)
            std::fprintf(stderr, "evalkit: %s given beside --calibration wins\n", winner.c_str());
        warnOfTheModel();
        // A local of run(), so it lives until runSweep() has returned. Moving it into a narrower
        // block would end it before the sweep does.
        HeldRun held(session);
        // An overvoltage sweep works out each bias from a temperature, whereas a plain one follows
        // points fixed beforehand, so the second call passes ByPlan. Either way a returned value
        // is the exit code to end with.
        const auto refused = m_options.compensation
                                 ? refuseBesideOtherCompensator(session, "sweep overvoltage")
                                 : refuseBesideOtherCompensator(session, "sweep", RunMoves::ByPlan);
        if (refused) {
            m_file.discard();
            return *refused;
        }
        // Comes after the check for another compensator, so a refused sweep never takes the hold.
        // A value here means that it was not obtained.
        if (const auto notHeld = held.take(context)) {
            m_file.discard();
            return *notHeld;
        }
        return runSweep(session, context, m_file, m_options, m_capture, calibrationComments(m_calibration));
    }

private:
    // A k1 far from any SiPM's is said (a profile's outside the sensible range was refused).
    void warnOfTheModel() const
    {
        // A plain vbias sweep has no model, so there is nothing to judge and nothing is said.
        if (m_options.compensation)
            if (const auto unusual = unusualCoefficient(*m_options.compensation))
                std::fprintf(stderr, "evalkit: warning: %s\n", qPrintable(*unusual));
    }

    // The points' range and the options that belong to one quantity only.
    NumberRange pointRange(const char *what) const
    {
        // Reads m_quantity at the moment of the call, so an answer is only as good as the quantity
        // known by then. A FROM of -2 is within the overvoltage range and outside the bias range.
        return {what, m_quantity == "overvoltage" ? CompensationLimits::OVERVOLTAGE : KitLimits::VBIAS, "V"};
    }

    // Besides checking, this completes the model: for an overvoltage sweep it lets the calibration
    // fill in m_params and hands the result to m_options. For a vbias sweep it refuses the options
    // of the other kind instead of dropping them silently.
    std::optional<std::string> quantityProblem()
    {
        for (const std::string *text : {&m_fromText, &m_toText}) {
            // The name is chosen by comparing addresses, not contents, so FROM and TO are told
            // apart even when both were typed as "28".
            const auto read = numberInRange(*text, pointRange(text == &m_fromText ? "FROM" : "TO"));
            if (const auto *error = std::get_if<std::string>(&read))
                return *error;
        }
        if (dryRunAskedTempOption->count() > 0 && !dryRunAsked)
            return std::string("--dry-run-temp goes with --dry-run");
        if (m_quantity == "overvoltage") {
            // Runs first because the parameters may come from a profile. With one loaded, the
            // check for missing model options is skipped, as they need not be typed then.
            if (const auto refused = applyCalibration(m_calibration, m_model, m_params))
                return refused;
            if (!m_calibration.profile)
                if (const auto missing = missingCompensationOptions(m_model, "sweep overvoltage"))
                    return missing;
            // Marks the sweep as one over overvoltages for everything after it. The parameters are
            // copied, so a later change to m_params would not reach the sweep.
            m_options.compensation = m_params;
            return std::nullopt;
        }
        if (const CLI::Option *given = givenCompensationOption(m_model))
            return given->get_name() + " belongs to sweep overvoltage";
        if (m_calibration.option->count() > 0)
            return std::string("--calibration belongs to sweep overvoltage");
        // --dry-run is known to be given here, as its absence was refused above; what is wrong is
        // the quantity, since fixed set points do not depend on a temperature.
        if (dryRunAskedTempOption->count() > 0)
            return std::string("--dry-run-temp belongs to sweep overvoltage --dry-run");
        return std::nullopt;
    }

    std::string m_quantity;
    std::string m_fromText, m_toText;
    CompensationParams m_params;
    CompensationOptions m_model;
    CalibrationOption m_calibration;
    std::optional<double> dryRunAskedTemp;
    // Null until add() has run; finish() dereferences it unchecked, so add() has to come first.
    CLI::Option *dryRunAskedTempOption = nullptr;
    std::string m_path;
    bool m_capture = false;
    sweep::SweepOptions m_options;
    RampOptions m_ramp;
    CsvFile m_file;
};

} // namespace

std::unique_ptr<Command> makeSweepCommand() { return std::make_unique<SweepCommand>(); }
