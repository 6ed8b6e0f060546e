/*
 * Carries out a calibration over several temperatures and then brings the kit back. Control runs
 * from the start set points through an optional zero measurement and the move to the first scan
 * point to the temperatures, each taken from a file or scanned. The steps share their outcome
 * through m_code, which stops the loop, and through m_biasKnown and m_canRestore, which limit what
 * the way back may send. The set points go back before the fit, and the fit uses whatever results
 * were gathered, even when the run ended early.
 */
#include "calibraterun.h"

#include "output/words.h"
#include "calibratescan.h"
#include "calibrateresume.h"
#include "calibratezero.h"
#include "ivcurve/numbertext.h"
#include "breakdown/breakdownprofile.h"
#include "output/output.h"
#include "output/utctime.h"
#include "options/rampoptions.h"
#include "moves/heldrun.h"
#include "moves/refusal.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "run/owncommandline.h"
#include "run/programversion.h"
#include "link/numbers.h"
#include "runformat/runcolumns.h"

#include <QFile>
#include <QString>
#include <cstdio>

namespace calibrate {

namespace {


void say(bool quiet, const std::string &text)
{
    if (!quiet)
        std::fprintf(stderr, "evalkit: %s\n", text.c_str());
}

} // namespace

// The analysis settings are copied because measureZero() later overwrites the zero in them, while
// the request stays as it was given. A zero given with --zero is recorded here, so that
// scanComments() puts it into each scan file.
CalibrationRun::CalibrationRun(const RunContext &context, const CalibrateRequest &request)
    : m_context(context), m_request(request), m_session(*context.kitLink), m_quiet(context.quiet),
      m_bound(confirmBound(request.plan.scan.confirmTimeout)), m_commandLine(ownCommandLine()),
      m_progress(progressMode(context.quiet, false)), m_analysis(request.analysis)
{
    if (request.zeroGiven)
        m_zeroComments = {std::string(runcolumns::AMMETER_ZERO) + ": " + iv::num(request.analysis.ammeterZero),
                          std::string(runcolumns::AMMETER_ZERO_HOW) + ": given with --zero"};
}

// Returns before readStartPoints() succeeds leave directly, since no set point has been moved by
// then. After it, every path goes through wayBack() and fitAndWrite(), so a failing step must
// record itself in m_code instead of returning from here.
int CalibrationRun::run()
{
    if (m_request.load && !m_context.kit.viaDevice) {
        std::fprintf(stderr, "evalkit: --load needs --device: only a kit served by a device keeps a profile; "
                             "nothing was sent\n");
        return exitcode::BadArguments;
    }
    // The first signal ends waits and scans; only a second one cuts an exchange short.
    m_session.setStopFlag(&abortRequested());
    HeldRun held(m_session); // released at every return
    if (const auto refused = refuseBesideOtherCompensator(m_session, "calibrate", RunMoves::ByPlan))
        return *refused;
    if (const auto refused = held.take(m_context))
        return *refused;
    if (!readStartPoints())
        return m_code;
    // When the zero measurement fails, the move is skipped and m_code, already set by fail(),
    // keeps the loop below from starting.
    if (!m_request.plan.measureZero || measureZero())
        moveToFirstPoint();
    for (std::size_t i = 0; i < m_request.plan.temperatures.size() && m_code == exitcode::Done; ++i)
        if (!scanTemperature(i))
            break;
    if (!m_ending.empty())
        std::fprintf(stderr, "evalkit: %s\n", m_ending.c_str());
    // This may replace m_code with its own failure, so it has to run before the hint about
    // --resume and before exitCode() reads the code.
    wayBack();
    if (m_code != exitcode::Done)
        say(m_quiet, "the scans made are kept: the same command with --resume continues the run");
    const bool written = fitAndWrite();
    const int code = exitCode(written);
    // loadWritten() is called before the code is compared, so a calibration written by a run that
    // ended early is loaded too. A failed load changes the exit code only when the run was
    // otherwise Done; an earlier failure keeps its own code.
    if (written && m_request.load && !loadWritten() && code == exitcode::Done)
        return exitcode::KitFailure;
    return code;
}

// Loads the bytes read back from the written file, not the fit in memory, so the kit gets what is
// on disk. m_writtenTo is used because the profile may have gone beside the requested name.
bool CalibrationRun::loadWritten()
{
    QFile file(QString::fromStdString(m_writtenTo));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "evalkit: the calibration is written to %s, but it could not be read back to load it: %s\n",
                     m_writtenTo.c_str(), qPrintable(file.errorString()));
        return false;
    }
    const Kit::Load load = m_session.loadProfile(file.readAll());
    if (!load.loaded) {
        std::fprintf(stderr, "evalkit: the calibration is written to %s, but %s did not load it: %s\n",
                     m_writtenTo.c_str(), qPrintable(linkWords(m_context.kit)), quotedReason(load.reason).c_str());
        return false;
    }
    say(m_quiet, "calibration loaded into " + linkWords(m_context.kit).toStdString() + ", read back as written: "
                     + load.shown.simplified().toStdString());
    return true;
}

bool CalibrationRun::readStartPoints()
{
    const auto found = readStart(m_session);
    if (const auto *refused = std::get_if<KitStep>(&found)) {
        std::fprintf(stderr, "evalkit: %s; nothing was sent\n", refused->message.c_str());
        m_code = refused->code;
        return false;
    }
    m_start = std::get<KitStart>(found);
    // m_biasAt is the set point a ramp may start from, and m_biasSent the one named when no ramp
    // back is made. They start equal and can differ once a scan has sent points of its own.
    m_biasAt = m_biasSent = m_start.biasSetPoint;
    m_tecSent = m_start.temperatureSetPoint;
    say(m_quiet, "the bias set point " + voltsText(m_start.biasSetPoint).toStdString() + " and the TEC set point "
                     + celsiusWords(m_start.temperatureSetPoint) + " go back at the end");
    return true;
}

// Leaves the bias set point at 0 V on success, and moveToFirstPoint() then ramps up from there. On
// failure fail() has set the code and the run goes straight to its way back.
bool CalibrationRun::measureZero()
{
    const sweep::SweepOptions &scan = m_request.plan.scan;
    say(m_quiet, "the ammeter's zero: the bias set point to 0 V, then " + std::to_string(ZERO_READINGS) + " readings");
    const KitStep step = moveBias(m_session, m_biasAt, 0.0, scan.maxRate, m_bound, FirstSignal::Stops, m_progress,
                                  &m_biasAt);
    m_progress.finish();
    m_biasSent = m_biasAt;
    // The same hold as at a scan point lets the current settle before it is read: 0.25 s becomes
    // 250 ms. A signal ends the wait early, which the next check catches.
    if (step.code == 0 && scan.hold > 0.0)
        waitUnlessInterrupted(std::chrono::milliseconds(std::llround(scan.hold * 1000.0)));
    if (step.code != 0 || interrupted()) {
        // The position counts as known when the ramp arrived and the signal came during the hold,
        // or when a first signal alone stopped the ramp, because m_biasAt then has the last
        // confirmed value. After another failure or a second signal it does not, and wayBack()
        // will not ramp from it.
        m_biasKnown = step.code == 0 || (step.code == exitcode::Interrupted && !abortRequested().load());
        fail(step.code != 0 ? step : KitStep{exitcode::Interrupted, "interrupted while reading the ammeter's zero"});
        return false;
    }
    const AmmeterZero zero = readAmmeterZero(scan, m_request.showOutput);
    if (zero.interrupted) {
        fail({exitcode::Interrupted, "interrupted while reading the ammeter's zero"});
        return false;
    }
    if (!zero.amperes) {
        fail({exitcode::KitFailure, "no ammeter zero: " + zero.problem});
        return false;
    }
    // From here on analyseScan() passes this measured zero along, and the comments set below carry
    // it into the scan files, where a later --resume finds it.
    m_analysis.ammeterZero = *zero.amperes;
    const std::string how = "the median of " + std::to_string(zero.readings) + " readings with the bias set point at 0 V";
    m_zeroComments = {std::string(runcolumns::AMMETER_ZERO) + ": " + iv::num(*zero.amperes),
                      std::string(runcolumns::AMMETER_ZERO_HOW) + ": " + how};
    say(m_quiet, "the ammeter's zero is " + iv::num(*zero.amperes) + " A (" + how
                     + "), subtracted from every reading");
    return true;
}

// Reports failure only through m_code, which the loop in run() tests before its first temperature.
void CalibrationRun::moveToFirstPoint()
{
    const sweep::SweepOptions &scan = m_request.plan.scan;
    const KitStep step = moveBias(m_session, m_biasAt, scan.from, scan.maxRate, m_bound,
                                  FirstSignal::Stops, m_progress, &m_biasAt);
    if (step.code != 0) {
        // Only a ramp stopped by the first signal leaves a position to ramp back from; a refused
        // or unconfirmed step, or a second signal, does not.
        m_biasKnown = step.code == exitcode::Interrupted && !abortRequested().load();
        fail(step);
    }
    m_biasSent = m_biasAt;
    m_progress.finish();
}

// Keeps the code and the sentence for the end of the run and sends nothing. run() prints the
// sentence before the way back starts.
void CalibrationRun::fail(const KitStep &step)
{
    m_code = step.code;
    m_ending = step.message;
    // With the link gone or a second signal given, no ramp back is tried. Other failures leave
    // m_canRestore alone, so the bias still goes back if its position is known.
    if (step.code == exitcode::LinkLost || abortRequested().load())
        m_canRestore = false;
}

// One temperature: its file when resuming, else TempOK, the soak and the
// scan; a scan during which the temperature moved is made once more after
// TempOK, and a temperature that moves again is left out.
bool CalibrationRun::scanTemperature(std::size_t index)
{
    TemperatureResult result;
    result.setCelsius = m_request.plan.temperatures[index];
    if (m_request.resume && resumeFromFile(index, result))
        return true;
    // false has two meanings here, told apart by m_code: still Done means TempOK was missed and
    // already reported, so the run goes on to the next temperature; another code ends the run.
    if (!waitForTemperature(index, result, true))
        return m_code == exitcode::Done; // TempOK missed: the next temperature
    ScanOutcome outcome;
    if (!scanOnce(index, result, outcome))
        return false;
    const std::string &path = m_request.scanPaths[index];
    // This test comes after the analysis because one of its two signs, the spread within the
    // peak's window, is known only then.
    if (const std::string moved = temperatureMovement(outcome.jump.toStdString(), result.scan); !moved.empty()) {
        const std::string aside = setAside(path, "moved");
        say(m_quiet, "the temperature moved during the scan at " + celsiusWords(result.setCelsius) + " (" + moved
                         + "); it is kept as " + aside + " and scanned once more after TempOK");
        // A fresh result keeps the first scan's values out of the second. If TempOK is missed this
        // time, it is this one that gets reported with the timeout as its problem.
        TemperatureResult again;
        again.setCelsius = result.setCelsius;
        // The repeat waits for TempOK but passes false for the soak, which makes the soak 0 s.
        if (!waitForTemperature(index, again, false))
            return m_code == exitcode::Done;
        if (!scanOnce(index, again, outcome))
            return false;
        result = again;
        // There is no third try. The second scan is renamed as well, so the plain file name is
        // free again and a later --resume finds the temperature Missing and scans it anew.
        if (const std::string still = temperatureMovement(outcome.jump.toStdString(), result.scan); !still.empty()) {
            const std::string second = setAside(path, "moved");
            result.scan.problem = "the temperature moved during both scans (" + still + "), so " + celsiusWords(result.setCelsius)
                                  + " is left out (the scans are kept as " + aside + " and " + second + ")";
            result.scan.file = second;
        }
    }
    report(result);
    return true;
}

std::vector<std::string> CalibrationRun::scanComments(std::size_t index) const
{
    std::vector<std::string> comments{scanPlanComment(m_request.plan, int(index))};
    comments.insert(comments.end(), m_zeroComments.begin(), m_zeroComments.end());
    return comments;
}

// Makes and analyses one scan. It returns false only after fail(), so the caller can end the run
// without looking further.
bool CalibrationRun::scanOnce(std::size_t index, TemperatureResult &result, ScanOutcome &outcome)
{
    CsvFile file;
    if (const std::string error = file.create(m_request.scanPaths[index]); !error.empty()) {
        fail({exitcode::KitFailure, error});
        return false;
    }
    outcome = runScan(m_session, m_context.kit, file,
                      {m_request.plan.scan, m_request.plan.maxCurrent, m_commandLine, m_quiet, m_request.showOutput,
                       scanComments(index)});
    // m_biasAt is not updated after a scan: it stays at the first point, which holds only while
    // each scan ramps back there. When one did not, the position must be marked unknown, or the
    // way back would start from a wrong value.
    if (!outcome.restored)
        m_biasKnown = false;
    // A scan that sent nothing keeps the earlier value.
    m_biasSent = outcome.lastSent.value_or(m_biasSent);
    if (outcome.rows > 0)
        result.scan.file = m_request.scanPaths[index];
    result.compliance = outcome.compliance;
    // This mean is a fallback: analyseScan() uses it when the analysis yields no temperature of
    // its own.
    if (const auto measured = iv::meanAndSd(outcome.temperatures)) {
        result.scan.temperature = measured->mean;
        result.scan.temperatureSd = measured->sd;
    }
    // An unfinished scan is added to the results without a line of its own on stdout. It still
    // appears in the final table and counts against a full fit in exitCode().
    if (outcome.exitCode != exitcode::Done) {
        fail({outcome.exitCode, outcome.message.toStdString()});
        result.scan.problem = "the scan did not finish";
        m_results.push_back(result);
        return false;
    }
    say(m_quiet, outcome.message.toStdString());
    analyseScan(index, result);
    // Points left out are taken off the count: with 5 points lacking a current and 2 of them left
    // out, the message speaks of 3.
    if (outcome.withoutCurrent > outcome.leftOut)
        say(m_quiet, std::to_string(outcome.withoutCurrent - outcome.leftOut) + " of " + std::to_string(outcome.rows)
                         + " points had no current (the command's last line was no single number)");
    return true;
}

// A scan file found by --resume: used when it records this plan and is
// finished; named and not used when it records another; set aside and
// scanned again when it was cut short.
bool CalibrationRun::resumeFromFile(std::size_t index, TemperatureResult &result)
{
    // true means the temperature is dealt with and the kit is not touched for it; false means it
    // is to be scanned.
    const std::string &path = m_request.scanPaths[index];
    const FoundScan found = findScan(path, m_request.plan, int(index));
    switch (found.state) {
    case FoundScan::State::Missing:
        return false;
    case FoundScan::State::OtherPlan:
        result.scan.file = path;
        result.scan.problem = path + " does not match the plan (" + found.why
                              + "), so it is not used: move it away and --resume again to scan "
                              + celsiusWords(result.setCelsius);
        std::fprintf(stderr, "evalkit: %s\n", result.scan.problem.c_str());
        report(result);
        return true;
    case FoundScan::State::Unfinished: {
        // Renaming frees the planned path for the new scan and keeps the partial data.
        const std::string aside = setAside(path, "unfinished");
        say(m_quiet, path + " was cut short (" + found.why + "); it is kept as " + aside + " and "
                         + celsiusWords(result.setCelsius) + " is scanned again");
        return false;
    }
    case FoundScan::State::Finished:
        break;
    }
    say(m_quiet, "resuming: " + path + " is a finished scan of this plan (" + found.why + "), analysed and used");
    analyseScan(index, result);
    report(result);
    return true;
}

// The TEC set point, TempOK and the soak: false when the scan is not made
// (a TempOK missed is a result; anything else ends the run).
bool CalibrationRun::waitForTemperature(std::size_t index, TemperatureResult &result, bool soakToo)
{
    const double celsius = result.setCelsius;
    const std::string what = celsiusWords(celsius) + " (" + std::to_string(index + 1) + " of "
                             + std::to_string(m_request.plan.temperatures.size()) + ")";
    // Set before the command goes out, so that if the confirmation fails the way back still names
    // the set point the TEC may have been given.
    m_tecSent = celsius;
    if (auto step = setTemperature(m_session, celsius, m_bound); step.code != 0) {
        fail(step);
        return false;
    }
    say(m_quiet, "TEC set point " + celsiusWords(celsius) + "; waiting for TempOK");
    if (auto step = waitTempOk(m_session, m_request.plan.tempOkTimeout, m_progress, what); step.code != 0) {
        m_progress.finish();
        // Only a timeout is a result of this one temperature. An interrupt or a kit failure ends
        // the run.
        if (step.code != exitcode::TimedOut) {
            fail(step);
            return false;
        }
        m_tempOkMissed = true;
        result.scan.problem = step.message;
        report(result);
        return false;
    }
    const KitStep soaked = soak(soakToo ? m_request.plan.soak : 0.0, m_progress, what);
    m_progress.finish();
    if (soaked.code != 0) {
        fail(soaked);
        return false;
    }
    return true;
}

// The scan read back as evalkit vbd reads it.
void CalibrationRun::analyseScan(std::size_t index, TemperatureResult &result)
{
    // result.scan is replaced as a whole at the end, so what scanOnce() stored there must be
    // carried over first. A zero given with --zero overrides one recorded in the file, which
    // matters for files resumed from an earlier run.
    ScanAnalysis analysed = analyseSweepPath(m_request.scanPaths[index], runcolumns::RESULT, m_request.bias,
                                             m_analysis, {},
                                             m_request.zeroGiven ? ZeroFrom::Settings : ZeroFrom::FileFirst);
    // An analysis that already failed keeps its own problem; this one is added only where nothing
    // else was wrong.
    if (analysed.ok() && !analysed.temperature)
        analysed.problem = "the kit reported no temperature during the scan";
    if (!analysed.temperature) {
        analysed.temperature = result.scan.temperature;
        analysed.temperatureSd = result.scan.temperatureSd;
    }
    result.scan = std::move(analysed);
}

void CalibrationRun::report(const TemperatureResult &result)
{
    m_results.push_back(result);
    std::printf("%s\n", qPrintable(resultLine(result)));
    // stdout is fully buffered when it goes to a file or pipe, so without the flush a line could
    // appear long after its temperature was done.
    std::fflush(stdout);
}

// The way back: the bias set point first (the SiPM never sits at a scan's
// bias while the temperature moves), back to where the run found it (never
// above --max-bias), then the TEC set point, unless the link is gone or a
// second signal came; one line names both set points left and what they were
// before. The run's exit code becomes the way back's when that failed.
void CalibrationRun::wayBack()
{
    const bool aborted = abortRequested().load();
    RampEnding back;
    TecLeft tec{m_start.temperatureSetPoint, m_tecSent, false, {}};
    if (m_biasKnown && m_canRestore && !aborted) {
        back = restoreBias(m_session, m_biasAt, m_start.biasSetPoint, m_request.plan.scan.maxRate, m_bound,
                           m_request.plan.maxBias, m_progress);
        back.port = m_context.kit.linkName.toStdString(); // for a refused step's words
        back.linkKind = m_context.kit.viaDevice ? "device" : "port";
        m_progress.finish();
    } else {
        // No ramp is made here, so the ending is filled in by hand for sayRampEnding(), with the
        // last set point sent and the reason the bias was left.
        back.run = "the calibration";
        back.before = m_start.biasSetPoint;
        back.way.original = back.way.target = m_start.biasSetPoint;
        back.lastSent = m_biasSent;
        back.started = false;
        back.way.run.end = aborted                        ? RampRun::End::Aborted
                           : m_code == exitcode::LinkLost ? RampRun::End::LinkFailed
                                                          : RampRun::End::NotTaken; // left as the scan said
    }
    // This first call serves only for its code, which tells whether the link survived the ramp.
    // The sentence is made again below, once the outcome for the TEC is known, and printed once.
    const EndingSaid bias = sayRampEnding(back);
    const bool linkWorks = m_code != exitcode::LinkLost && bias.code != exitcode::LinkLost;
    int tecCode = exitcode::Done;
    // The stop flag is read again because a second signal may have come during the ramp. The TEC
    // set point goes back even when the bias could not, as long as the link works.
    if (linkWorks && !abortRequested().load()) {
        const KitStep restored = setTemperature(m_session, m_start.temperatureSetPoint, m_bound);
        tec.restored = restored.code == 0;
        tec.problem = restored.message;
        tecCode = restored.code;
    }
    back.tec = tec;
    const EndingSaid said = sayRampEnding(back);
    const bool fine = said.code == exitcode::Done && tecCode == exitcode::Done;
    if (!fine || !m_quiet)
        std::fprintf(stderr, "evalkit: %s\n", said.sentence.c_str());
    // The bias's failure takes precedence over the TEC's, and either replaces the code the run
    // had. When both went well, m_code stays as the scans left it.
    if (said.code != exitcode::Done)
        m_code = said.code;
    else if (tecCode != exitcode::Done)
        m_code = tecCode;
}

// Needs at least MIN_TEMPERATURES usable scans and a fit that passes its gate before a profile is
// written. The table of results is printed either way, as long as there are results.
bool CalibrationRun::fitAndWrite()
{
    const std::vector<ScanAnalysis> scans = usableScans(m_results);
    bool written = false;
    std::string writtenTo = m_request.output; // where the profile went
    if (int(scans.size()) >= MIN_TEMPERATURES) {
        m_fit = gatedFit(scans, iv::VbdFitSettings{}, m_request.acceptFlagged);
        if (m_fit->usable()) {
            const ProfileOrigin origin{m_request.name, shellWords(m_commandLine),
                                       utcText(std::chrono::system_clock::now()), programVersion()};
            // writtenTo comes back changed when the requested name was taken during the run, so
            // the messages and loadWritten() must use it and not m_request.output.
            const std::string error = writeBreakdownProfile(m_request.output, m_fit->fit, m_fit->fitted,
                                                            m_request.bias, m_request.acceptFlagged, origin, writtenTo);
            if (!error.empty())
                std::fprintf(stderr, "evalkit: %s\n", error.c_str());
            written = error.empty();
            if (written && writtenTo != m_request.output)
                std::fprintf(stderr, "evalkit: %s appeared during the run and is kept; the calibration went beside "
                                     "it, to %s\n", m_request.output.c_str(), writtenTo.c_str());
        }
    }
    if (!m_results.empty()) {
        QString summary = resultsTable(m_results, m_fit ? &*m_fit : nullptr);
        if (m_fit)
            summary += modelText(*m_fit);
        if (written)
            summary += useItText(writtenTo);
        writeStdout(summary.toStdString());
    }
    if (written)
        m_writtenTo = writtenTo;
    if (written)
        say(m_quiet, "calibration written to " + writtenTo + " (" + std::to_string(m_fit->fitted.size())
                         + " temperatures)");
    else
        std::fprintf(stderr, "evalkit: no calibration written: %zu of %zu temperatures gave a breakdown voltage%s\n",
                     scans.size(), m_request.plan.temperatures.size(),
                     m_fit && !m_fit->usable() ? (" (" + (m_fit->fit.ok() ? m_fit->refused : m_fit->fit.problem) + ")").c_str()
                     : int(scans.size()) < MIN_TEMPERATURES ? ", at least 3 are needed"
                                                            : "");
    return written;
}

// Each test applies only while the code is still Done, so the order ranks the causes: the run's
// own failure, a missed TempOK, an incomplete fit, and last a signal that stopped nothing.
int CalibrationRun::exitCode(bool written) const
{
    int code = m_code;
    if (code == exitcode::Done && m_tempOkMissed)
        code = exitcode::TimedOut;
    // Every result counts, including those with a problem: with 5 temperatures and 4 fitted, the
    // profile is written but the exit code is KitFailure.
    const bool allFitted = m_fit && m_fit->fitted.size() == m_results.size();
    if (code == exitcode::Done && (!written || !allFitted))
        code = exitcode::KitFailure;
    if (interrupted() && code == exitcode::Done)
        code = exitcode::Interrupted;
    return code;
}

} // namespace calibrate
