// evalkit vbd FILE...: the breakdown voltage of each sweep CSV (a dark I–V
// curve captured by `evalkit sweep --capture`), and with several files the
// fit of Vbd(T) over them with the options that give it to track. Talks to
// no kit.
#include "commands/commandtable.h"
#include "run/exitcode.h"
#include "options/numberarguments.h"
#include "options/options.h"
#include "output/output.h"
#include "run/owncommandline.h"
#include "run/programversion.h"
#include "output/utctime.h"
#include "ivcurve/numbertext.h"
#include "breakdown/breakdownprofile.h"
#include "breakdown/fitgate.h"
#include "breakdown/vbdreport.h"
#include "options/analysisoptions.h"
#include "output/progress.h"

#include <cerrno>
#include <cstdio>

namespace {

// add() binds the options to the members, finish() checks what holds across several options, and
// run() works from the members alone, so the object has to outlive the parsing.
class VbdCommand : public Command {
public:
    CLI::App *add(CLI::App &app, const char *word) override
    {
        CLI::App *sub = addSubcommand(
            app, word,
            "the breakdown voltage of each sweep CSV (a dark I-V curve captured with evalkit sweep --capture): "
            "the log-derivative's peak V_LD with its spread over windows, the inverse log-derivative's V_ILD as a "
            "cross-check, and the scan's temperature; with several files also Vbd(T) fitted over them and the "
            "options that give it to track. Talks to no kit",
            "  evalkit vbd iv-25C.csv\n"
            "  evalkit vbd --current result_current_A --json iv-*.csv\n"
            "  evalkit vbd iv-10C.csv iv-15C.csv iv-20C.csv iv-25C.csv iv-30C.csv");
        sub->add_option("files", m_files, "sweep CSV files")->required()->type_name("FILE");
        sub->add_option("--current", m_current, "the column with the current in amperes (default result)")
            ->type_name("COLUMN");
        addWord(*sub, "--bias", m_bias, {"measured", "set"},
                "the bias of each point: the measured vbias_V (default) or the point's set point vbias_point_V");
        sub->add_flag("--json", m_json, "one JSON object per file and line instead of the table");
        // Builds the reader for one voltage option: positiveNumber() refuses zero, and the cap is
        // added on top. With a cap of 5.0, the text 5.0 passes and 5.1 is refused. The inner
        // lambda captures what and max by value because it is called after this one has returned.
        const auto volts = [](const char *what, double max) {
            return [what, max](const std::string &t) -> std::variant<double, std::string> {
                auto value = positiveNumber(t, what, "volts", Zero::Refused);
                // When the text was already refused, value holds the message and get_if gives
                // null, so that first message is returned unchanged.
                if (const double *v = std::get_if<double>(&value); v && *v > max)
                    return std::string(what) + " must be at most " + iv::num(max) + " V";
                return value;
            };
        };
        // The option itself is kept because m_settings alone can't tell a value typed by the user
        // from an equal default.
        m_zeroOption = addAnalysisOptions(*sub, m_settings, m_acceptFlagged);
        addNumber(*sub, "--ild-from", m_settings.ildFrom, volts("--ild-from", 5.0),
                  "V above V_LD where the fit of 1/LD begins (default 0.1)")
            ->type_name("V");
        addNumber(*sub, "--ild-to", m_settings.ildTo, volts("--ild-to", 5.0),
                  "V above V_LD where the fit of 1/LD ends (default 0.8)")
            ->type_name("V");
        // m_at stays empty when the option is absent, and fitFiles() passes that emptiness on to
        // the fit, so don't give it a default number here.
        addNumber(*sub, "--at", m_at,
                  [](const std::string &t) { return numberInRange(t, {"--at", {-60.0, 60.0}, "°C"}); },
                  "T0 of the Vbd(T) fit (default: the middle of the temperatures)")
            ->type_name("CELSIUS");
        sub->add_option("--output", m_output,
                        "with several files: write the fit as a SiPM profile (a calibration file for track "
                        "--calibration), never replacing a file: when FILE is taken, it goes to a free name beside it "
                        "(FILE-1.json, ...), which is said")
            ->type_name("FILE");
        sub->add_option("--name", m_name, "the SiPM's name in the profile (default: --output's name without .json)")
            ->type_name("NAME");
        return sub;
    }

    // Returns the text of the problem, or nullopt when the command may run.
    std::optional<std::string> finish(const std::optional<std::vector<std::string>> &) override
    {
        // The option lives with the command line's parser, which run() outlives.
        m_zeroGiven = zeroGiven(m_zeroOption);
        m_zeroOption = nullptr;
        // Each option was checked alone while parsing; here the settings are checked as a set,
        // before any file is read.
        if (const auto problem = iv::settingsProblem(m_settings))
            return "vbd: " + *problem;
        // This counts files, not distinct temperatures. Two files are still accepted without
        // --output, and run() then tries the fit and prints its outcome.
        if (!m_output.empty() && m_files.size() < 3)
            return std::string("--output needs the files of at least 3 temperatures to fit");
        return std::nullopt;
    }

    // A file that fails doesn't stop the others: its problem goes to standard error, its result
    // stays in the list, and the exit code reports it at the end. Output is collected in one
    // string and written once.
    int run(const RunContext &context) override
    {
        std::vector<ScanAnalysis> results;
        std::string out;
        bool allGood = true, anyFlagged = false;
        Progress progress(progressMode(context.quiet, false));
        for (const auto &file : m_files) {
            // A zero given on the command line selects ZeroFrom::Settings for every file;
            // otherwise each file is read with ZeroFrom::FileFirst.
            ScanAnalysis result = analyseSweepPath(file, m_current, bias(), m_settings, rowProgress(progress, file),
                                                   m_zeroGiven ? ZeroFrom::Settings : ZeroFrom::FileFirst);
            progress.finish();
            if (!result.ok()) {
                allGood = false;
                std::fprintf(stderr, "evalkit: %s: no breakdown voltage: %s\n", file.c_str(), result.problem.c_str());
            } else if (result.flagged()) {
                anyFlagged = true;
            }
            if (m_json)
                out += vbdJson(result);
            // The move leaves result unusable, so it comes after the checks and the JSON, which
            // still read it.
            results.push_back(std::move(result));
        }
        // The table takes all results at once and so waits for the loop to end, while the JSON
        // objects were added file by file.
        if (!m_json) {
            out += vbdTable(results);
            out += "Method: " + iv::settingsText(m_settings) + '\n';
        }
        // A single file skips the fit. fitFiles() may append to out, so it has to run before the
        // write below; a profile it wrote stays on disk even if standard output then fails.
        if (m_files.size() > 1 && !fitFiles(results, out))
            allGood = false;
        // errno is read straight after the failed write, before another call can change it.
        if (!writeStdout(out))
            return stdoutFailed(errno);
        // Failure outranks flagged: with one unreadable file and one flagged file the code is
        // KitFailure. Flagged is returned only when everything else went well and flagged values
        // weren't accepted.
        if (!allGood)
            return exitcode::KitFailure;
        // Flagged values fitted on request are said, and accepted.
        return anyFlagged && !m_acceptFlagged ? exitcode::Flagged : exitcode::Done;
    }

private:
    // A file of more than PROGRESS_FROM_ROWS rows says how far it is read.
    static RowProgress rowProgress(Progress &progress, const std::string &file)
    {
        // progress is captured by reference, so the callback must not outlive it; file is copied.
        // due() is asked only at rows divisible by 1024. The percentage is cut, not rounded: row
        // 2048 of 8000 is 25.6 and shows as 25 %.
        return [&progress, file](int row, int lines) {
            if (lines > PROGRESS_FROM_ROWS && (row % 1024) == 0 && progress.due())
                progress.update(file + ": row " + std::to_string(row) + " of about " + std::to_string(lines) + " ("
                                + std::to_string(int(100.0 * row / lines)) + " %)");
        };
    }

    // Vbd(T) over the files, gated, and --output's profile: false when the
    // model is refused or --output wrote nothing.
    bool fitFiles(const std::vector<ScanAnalysis> &results, std::string &out) const
    {
        iv::VbdFitSettings settings;
        settings.referenceTemperature = m_at;
        const GatedFit gated = gatedFit(results, settings, m_acceptFlagged);
        std::string text = fitChoiceText(gated) + vbdFitText(gated.fit, gated.fitted, gated.refused);
        // A fit made and refused is a number not to use: said, and not exit 0.
        bool good = gated.refused.empty() || !gated.fit.ok();
        // writeProfile() adds its outcome to text, so it comes before text is sent anywhere. A fit
        // that could not be made leaves good true without --output, but makes it false with
        // --output, because no file was written.
        if (!m_output.empty() && !writeProfile(gated, text))
            good = false;
        // With --json, standard output holds only the files' objects.
        if (m_json)
            std::fputs(text.c_str(), stderr);
        else
            out += text;
        return good;
    }

    // --output: the profile, as calibrate writes it; false when none was written.
    bool writeProfile(const GatedFit &gated, std::string &text) const
    {
        // A missing fit is tested before an unusable one, so that the message gives the right
        // reason.
        if (!gated.fit.ok()) {
            text += "No calibration file was written: there is no fit\n";
            return false;
        }
        if (!gated.usable()) {
            text += "No calibration file was written: the model is not one to use (above)\n";
            return false;
        }
        const ProfileOrigin origin{m_name.empty() ? profileNameOf(m_output) : m_name, shellWords(ownCommandLine()),
                                   utcText(std::chrono::system_clock::now()), programVersion()};
        std::string written;
        // An empty return means success, and written then holds the path really used, which can
        // differ from m_output. The same bias() that the analysis used is passed on, so the
        // profile matches the values fitted.
        const std::string error =
            writeBreakdownProfile(m_output, gated.fit, gated.fitted, bias(), m_acceptFlagged, origin, written);
        if (!error.empty()) {
            std::fprintf(stderr, "evalkit: writing %s failed: %s\n", m_output.c_str(), error.c_str());
            return false;
        }
        // If sipm.json exists, the profile may land in sipm-1.json. The command suggested below
        // therefore uses written, not m_output, which would name the older file.
        if (written != m_output)
            text += m_output + " is taken, so the profile went beside it\n";
        text += "Written to " + written + ": evalkit track --calibration " + written + " --overvoltage 3\n";
        return true;
    }

    // The option accepts only "measured" and "set", so whatever isn't "set" is the measured bias.
    VbdBias bias() const { return m_bias == "set" ? VbdBias::SetPoint : VbdBias::Measured; }

    std::vector<std::string> m_files;
    std::string m_current = "result";
    std::string m_bias = "measured";
    bool m_json = false;
    iv::IvSettings m_settings;
    bool m_acceptFlagged = false;
    const CLI::Option *m_zeroOption = nullptr; // until finish()
    bool m_zeroGiven = false;
    std::optional<double> m_at;
    std::string m_output;
    std::string m_name;
};

} // namespace

// The class is local to this file, so this function is the only way to get one from outside.
std::unique_ptr<Command> makeVbdCommand() { return std::make_unique<VbdCommand>(); }
