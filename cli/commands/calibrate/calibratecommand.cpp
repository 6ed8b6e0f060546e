// evalkit calibrate --temperatures T1,T2,... --from V --to V --step V
// --output FILE -- CMD ARG...: an I–V scan at each TEC temperature, each
// analysed for its breakdown voltage, and Vbd(T) fitted into the SiPM
// profile that track and the device read.
#include "calibrateplan.h"
#include "calibraterun.h"
#include "commands/commandtable.h"
#include "run/exitcode.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "options/options.h"
#include "output/output.h"
#include "sweep/pointoptions.h"
#include "run/programlookup.h"
#include "options/rampoptions.h"
#include "options/analysisoptions.h"

#include <CLI/CLI.hpp>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace {

// A raw string, printed with its line breaks and spaces as they stand here. Its defaults are typed
// out by hand: the 2 retries are set in the constructor below, so a change there needs one here
// and in the option's help.
constexpr char CALIBRATE_NOTE[] = R"(At each temperature, in the order given: the TEC set point (confirmed), a
wait for TempOK (at most --tempok-timeout; a temperature without it is left
out and the run goes on), a soak of --soak seconds (a SiPM lags its sensor),
then a sweep of the bias set point from --from to --to as evalkit sweep vbias
makes it (the one ramp, every set point confirmed, the command run at each
settled point in a process group of its own, its last line of output captured
as the current in A). Each scan is a sweep CSV in --csv-dir (default: the
folder of --output), named after --output and the temperature; it is
analysed at once, read back as evalkit vbd reads it (the log-derivative peak
V_LD over the measured bias vbias_V, or with --bias set the set points, its
σ and spread, and the inverse log-derivative's V_ILD), and its line printed:
evalkit vbd on the scans gives the same numbers and fit, and with --output
the same profile (each scan named relative to the profile's folder). After each scan the
bias set point goes back to --from. Give the bias time to settle at each
point (--settle-tol below the bias reading's resolution, or a --hold): the
measured bias is the one the SiPM had when the command read its current.

The command's standard output is kept in each scan's file (its last line, the
current, in the result column) and not shown: standard output holds one line
per temperature and the summary. --show-output copies it to stderr as it
comes; the command's own stderr always reaches the terminal.

--max-current A: a captured current above it ends that temperature's scan at
once; the bias goes back down, the scan is named, and the run goes on.

At the end, and on Ctrl-C, SIGTERM or SIGHUP, the bias set point goes back
to what it was when the run started (through the ramp, confirmed) and then
the TEC set point (confirmed). A second signal leaves them where they are.
Finished scans are never deleted.

The ammeter's zero: an ammeter's offset (its reading with no current) looks
like more or less leakage in a scan, which cannot tell it apart, yet it moves
V_LD, by about half a mV a pA on a typical scan. --measure-zero reads it
before the first scan, with the bias set point ramped to 0 V (the median of 5
readings by the command), or --zero gives it; either way it is recorded in
each scan's file (its "# ammeter_zero_A:" line, which evalkit vbd and
--resume read back) and subtracted from every reading.

A reading that fails (the command exits non-zero, prints no number as its
last line, or runs past --command-timeout) is tried again at the same point,
up to --retries times (default 2), each try said; then the point is left out
(its row has no current) and the scan goes on; the analysis refuses a scan
that misses too many points near its peak. A scan during which the
temperature moves (a status reading jumps faster than a TEC moves, or the
temperature moves within the peak's window) is kept under a name of its own
(..._moved.csv) and made once more after TempOK; when it moves again, the
temperature is left out.

--resume continues a run that ended early (a signal, a lost link, a power
cut): with the same --output, --csv-dir and plan, each scan file found is
read back; a finished one is analysed and used, one cut short is kept as
..._unfinished.csv and its temperature scanned again, and one that records
another plan (its "# calibrate:" line) is named and not used. Without
--resume an existing scan file is refused. With three or more temperatures that gave
a breakdown voltage, Vbd(T) is fitted and the profile written to --output
(replaced whole, never half-written). The bias supply is never switched:
one that is off is refused at the start.

With --device the run holds the device's lock from start to end (other
clients still read), and --load then loads the written profile into the
device and reads it back; only a kit served by a device keeps a profile, so
--load without --device is refused before anything is sent.

Exit codes: the sweep's (130 on a signal); 3 when a temperature gave no
TempOK in time; 1 when a temperature gave no Vbd or was left out of the fit
(flagged, without --accept-flagged), or no profile was written.

Examples:
  evalkit calibrate --temperatures 10,15,20,25,30 --from 23 --to 27 --step 0.02 \
      --output cal.json --csv-dir scans -- ./read-picoammeter
  evalkit calibrate --temperatures=-5,0,5 --from 23 --to 27 --step 0.02 --output cal.json --dry-run -- ./read-ammeter

Common options (see evalkit --help): --port PATH, --serial NI..., --sim, --quiet)";

// The highest --retries accepted: 100 passes and 101 is refused.
constexpr int MAX_RETRIES = 100;

// Collects the command line of calibrate and hands it to CalibrationRun. add() binds the options
// to the members, finish() completes the plan and checks it, prepare() checks the files and fills
// m_scanPaths, and run() builds the request from all of these. run() therefore relies on finish()
// and prepare() having succeeded, except for a dry run, which needs only the plan.
class CalibrateCommand : public Command {
public:
    // The scan options are the sweep's own type, so the default for calibrate is set here, before
    // parsing can replace it.
    CalibrateCommand() { m_plan.scan.retries = 2; }

    // The options write into this object's members and some callbacks hold this, so the object
    // must stay at its address until parsing is over.
    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = app.add_subcommand(word, "measure the breakdown voltage at several TEC temperatures from "
                                                   "I-V scans and fit Vbd(T) into a calibration file: calibrate "
                                                   "--temperatures 10,20,30 --from V --to V --step V --output FILE "
                                                   "-- CMD ARG...");
        sub->footer(CALIBRATE_NOTE);
        sub->add_option_function<std::string>(
               "--temperatures",
               [this](const std::string &text) {
                   auto list = calibrate::temperatureList(text);
                   // temperatureList gives either the values or a message. Thrown as a
                   // ValidationError, the message becomes an ordinary command line error of the
                   // parser.
                   if (const auto *error = std::get_if<std::string>(&list))
                       throw CLI::ValidationError(*error);
                   m_plan.temperatures = std::get<std::vector<double>>(list);
               },
               "TEC temperatures in order, °C, with a point and separated by commas (at least 3; "
               "--temperatures=-5,0,5 when the first is negative)")
            ->required()
            ->type_name("T1,T2,...");
        addScanOptions(*sub);
        // Not marked as required for the parser, because --dry-run works without it; finish() asks
        // for it in the other cases.
        sub->add_option("--output", m_output, "the calibration file (JSON); refused when it exists")
            ->type_name("FILE");
        sub->add_option("--csv-dir", m_csvDir, "the folder of the scans' CSV files (made when missing; default: "
                                               "the folder of --output)")
            ->type_name("DIR");
        // Zero is a usable soak: the scan then starts as soon as TempOK is seen.
        addNumber(*sub, "--soak", m_plan.soak,
                  [](const std::string &t) { return secondsNumber(t, "--soak", Zero::Allowed); },
                  "seconds to wait after TempOK before each scan (default 300)")
            ->type_name("S");
        // Zero is refused, as a wait that long would give up after a single status reading without
        // TempOK.
        addNumber(*sub, "--tempok-timeout", m_plan.tempOkTimeout,
                  [](const std::string &t) { return secondsNumber(t, "--tempok-timeout", Zero::Refused); },
                  "a temperature without TempOK after this long is left out (default 1800 s)")
            ->type_name("S");
        addNumber(*sub, "--max-current", m_plan.maxCurrent,
                  [](const std::string &t) { return positiveNumber(t, "--max-current", "A", Zero::Refused); },
                  "a captured current above this ends that temperature's scan (compliance)")
            ->type_name("A");
        addNumber(*sub, "--max-bias", m_plan.maxBias, [](const std::string &t) { return numberInRange(t, VBIAS_RANGE); },
                  "no scan goes above this bias set point (default 50 V)")
            ->type_name("V");
        sub->add_option("--name", m_name, "the SiPM's name in the file (default: --output's name without .json)")
            ->type_name("NAME");
        // The word is kept as typed, one of the two listed; bias() turns it into the enum when the
        // request is built.
        addWord(*sub, "--bias", m_bias, {"measured", "set"},
                "the bias each scan is analysed over: the measured vbias_V (default) or the set point");
        // This has to run before --measure-zero is added, which looks up --zero by name. The
        // returned option is kept so that finish() can tell whether the user gave a zero, which
        // the number alone cannot show when it equals the default.
        m_zeroOption = addAnalysisOptions(*sub, m_analysis, m_acceptFlagged);
        // The two ways to get a zero exclude each other. get_option throws when --zero is not
        // registered yet, so the order of these calls matters.
        sub->add_flag("--measure-zero", m_plan.measureZero,
                      "before the first scan, ramp the bias set point to 0 V and read the ammeter's zero there (the "
                      "median of 5 readings by the command); it is recorded in each scan's file and subtracted "
                      "from every reading")
            ->excludes(sub->get_option("--zero"));
        sub->add_flag("--show-output", m_showOutput,
                      "copy the command's output to stderr as it comes (it is always kept in the scans' files; "
                      "standard output holds the results)");
        sub->add_option_function<int>(
               "--retries",
               [this](int retries) {
                   // The count is of further tries, so 0 means a single attempt at a point and 2
                   // means up to three. A negative count or one above MAX_RETRIES ends the parse
                   // with this message.
                   if (retries < 0 || retries > MAX_RETRIES)
                       throw CLI::ValidationError("--retries " + std::to_string(retries) + " is outside 0 to "
                                                  + std::to_string(MAX_RETRIES));
                   m_plan.scan.retries = retries;
               },
               "a reading that fails (the command exits non-zero, prints no number or times out) is tried again "
               "this often at the same point, then the point is left out and the scan goes on (default 2)")
            ->type_name("N");
        sub->add_flag("--resume", m_resume,
                      "continue a run that ended early (same --output, --csv-dir and plan): its finished scans are "
                      "analysed and used, only the missing temperatures scanned");
        sub->add_flag("--load", m_load,
                      "with --device: load the written profile into the device (its LoadCalibration), confirmed by "
                      "reading it back; a failed load is exit 1, and the profile stays written");
        sub->add_flag("--dry-run", dryRunAsked, "print the plan and how long it takes at least; open and send nothing");
        return sub;
    }

    // Each scan's options: its range and step, the sweep's point rules, the ramp.
    void addScanOptions(CLI::App &sub)
    {
        // A reference into the plan, so every option added here lands in the scan options that
        // each temperature uses.
        sweep::SweepOptions &s = m_plan.scan;
        addNumber(sub, "--from", s.from, [](const std::string &t) { return numberInRange(t, VBIAS_RANGE); },
                  "each scan's first bias set point, V")
            ->required()->type_name("V");
        addNumber(sub, "--to", s.to, [](const std::string &t) { return numberInRange(t, VBIAS_RANGE); },
                  "each scan's last bias set point, V")
            ->required()->type_name("V");
        // The step may carry either sign, as the direction comes from --from and --to. The range
        // therefore runs from minus to plus the highest bias, and --step -0.02 passes this check.
        constexpr NumberRange step{"--step", {-KitLimits::VBIAS.max, KitLimits::VBIAS.max}, "V"};
        // The range is captured by value because the check runs at parse time, when this method's
        // local variables are gone.
        addNumber(sub, "--step", s.step, [step](const std::string &t) { return numberInRange(t, step); },
                  "step size, V (the direction follows --from and --to)")
            ->required()->type_name("V");
        // The sweep's rules, worded for a run of scans; no --require-tempok
        // (each scan starts after TempOK).
        PointOptionHelp pointHelp;
        // The sweep's own help text is kept behind a prefix, so a change to its wording shows up
        // here too.
        pointHelp.settleTolerance = "as for sweep: " + pointHelp.settleTolerance;
        pointHelp.hold = "as for sweep: " + pointHelp.hold;
        pointHelp.requireTempOk.clear();
        // Replaced whole rather than prefixed, since the consequence is stated for the run: an
        // unsettled point ends all of it, not just one scan.
        pointHelp.settleTimeout = "as for sweep: a point not settled by then ends the run (exit 3); default 60 s";
        pointHelp.commandTimeout = "end the command (its whole process group) after S seconds; it counts as failing";
        addPointOptions(sub, s, pointHelp);
        // The ramp's rate and confirmation time go into m_ramp first; finish() copies them into
        // the plan.
        addRampOptions(sub, m_ramp, "the bias set point never moves faster",
                       "how long the kit may take to report a set point sent");
    }

    // Completes the plan with what follows "--" and with the ramp options, then checks it. The
    // result is a message for the user, or nullopt when the command can go on. The copies come
    // before planProblem so that it judges the plan as it will be run.
    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &program) override
    {
        // An absent program and an empty one get the same answer. This check also makes the call
        // of command.front() further down valid.
        if (!program || program->empty())
            return std::string("give the command that reads the current after --: calibrate ... -- CMD ARG...");
        // The option lives with the command line's parser, which run() outlives.
        m_zeroGiven = zeroGiven(m_zeroOption);
        // Cleared once it has been read, so that no later code can follow a pointer into a parser
        // that is gone.
        m_zeroOption = nullptr;
        m_plan.scan.command = *program;
        m_plan.scan.maxRate = m_ramp.rate;
        m_plan.scan.confirmTimeout = m_ramp.confirmSeconds;
        // Only a dry run may go without --output, since it writes no calibration file.
        if (m_output.empty() && !dryRunAsked)
            return std::string("--output is required: the calibration file to write (or --dry-run to see the plan)");
        if (const auto problem = calibrate::planProblem(m_plan))
            return problem;
        if (const auto problem = iv::settingsProblem(m_analysis))
            return "calibrate: " + *problem;
        // Looked up now, so a misspelt command is reported before the run has changed a
        // temperature or the bias.
        if (const auto problem = programProblem(m_plan.scan.command.front()))
            return "cannot run the command " + quotedValue(m_plan.scan.command.front()) + ": " + *problem;
        return std::nullopt;
    }

    // --dry-run: the plan, with no port opened.
    int dryRun() const
    {
        // errno is passed on at once, before another library call can overwrite the reason for the
        // failed write.
        if (!writeStdout(calibrate::planText(m_plan).toStdString()))
            return stdoutFailed(errno);
        // This goes to stderr so that standard output holds the plan alone and can be piped or
        // saved.
        std::fputs("evalkit: dry run: no port was opened and nothing was sent\n", stderr);
        return exitcode::Done;
    }


    // Checks the output paths and works out one scan path per temperature, so that a name clash is
    // found before hours of scanning and not after. An empty string means all is ready. The checks
    // for the calibration file come before mkpath, so a refusal there creates no folder.
    std::string prepare() override
    {
        const QFileInfo output(QString::fromStdString(m_output));
        if (output.exists())
            return m_output + " exists; a calibration is never overwritten: give another --output or move it away";
        // The folder of --output has to exist already, unlike the one of --csv-dir, which is made
        // below.
        if (!output.absoluteDir().exists())
            return "the folder of " + m_output + " does not exist";
        // Without --csv-dir the scans go beside the calibration file, by absolute path. A folder
        // given is used as typed, so a relative one counts from the working folder.
        const QString dir = m_csvDir.empty() ? output.absolutePath() : QString::fromStdString(m_csvDir);
        // mkpath also makes missing parent folders and succeeds when the folder is already there.
        if (!QDir().mkpath(dir))
            return "the folder " + dir.toStdString() + " could not be made";
        // Emptied first, so that a second call cannot leave old paths in front and break the match
        // between path and temperature.
        m_scanPaths.clear();
        for (std::size_t i = 0; i < m_plan.temperatures.size(); ++i) {
            // The name is built from --output, the position counted from 1 and the temperature.
            // With 10,20,30 the third call gets 3 and 30. --resume finds earlier scans by these
            // same names, so a changed naming scheme would no longer match them.
            const QString path = QDir(dir).filePath(
                QString::fromStdString(calibrate::scanFileName(m_output, int(i) + 1, m_plan.temperatures[i])));
            // With --resume an existing file is expected and its path is kept; what the file is
            // good for is decided later, in the run. Without it the first existing file ends the
            // preparation.
            if (!m_resume && QFileInfo::exists(path))
                return path.toStdString() + " exists; a scan never overwrites a file: give another --output or "
                                            "--csv-dir, or --resume to continue the run that made it";
            m_scanPaths.push_back(path.toStdString());
        }
        // completeBaseName drops only the last suffix: cal.v2.json gives cal.v2, where baseName
        // would give cal.
        if (m_name.empty())
            m_name = output.completeBaseName().toStdString();
        return {};
    }

    int run(const RunContext &context) override;

private:
    // Only "set" selects the set points. The default word and the parser's check leave "measured"
    // as the other case.
    VbdBias bias() const { return m_bias == "set" ? VbdBias::SetPoint : VbdBias::Measured; }

    // Filled by the parser, but complete only after finish(), which adds the command, the rate and
    // the confirmation time.
    calibrate::CalibratePlan m_plan;
    RampOptions m_ramp;
    std::string m_output, m_csvDir, m_name;
    std::string m_bias = "measured";
    bool m_showOutput = false;
    iv::IvSettings m_analysis;
    const CLI::Option *m_zeroOption = nullptr; // until finish()
    // Set in finish() from m_zeroOption, and the only trace of that option that run() can use.
    bool m_zeroGiven = false;
    bool m_acceptFlagged = false;
    bool m_resume = false;
    bool m_load = false;
    // One path per temperature, at the same index as in m_plan.temperatures.
    std::vector<std::string> m_scanPaths;
};

int CalibrateCommand::run(const RunContext &context)
{
    // Must come before the request is built and run, as a dry run may have no output file and must
    // not touch the kit.
    if (dryRunAsked)
        return dryRun();
    // The values are matched by position. m_output and m_name are both strings and the last four
    // are all bools, so two swapped neighbours would still compile.
    calibrate::CalibrateRequest request{m_plan,     m_scanPaths,     m_output,  m_name, bias(),
                                        m_showOutput, m_analysis, m_zeroGiven, m_acceptFlagged,
                                        m_resume,     m_load};
    return calibrate::CalibrationRun(context, request).run();
}

} // namespace

// The class is in an unnamed namespace, so this function is the way other source files get one.
std::unique_ptr<Command> makeCalibrateCommand() { return std::make_unique<CalibrateCommand>(); }
