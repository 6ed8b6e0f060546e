/*
 * Runs one temperature's scan by setting up a SweepToFile, handing it to runSweepToFile and
 * turning what comes back into a ScanOutcome. The callbacks share that one outcome while the sweep
 * runs: watchRow collects temperatures and notes a current above the limit, and endAfterRow
 * returns that note to end the sweep. capturedCurrent alone decides what counts as a current, for
 * the rows and, through currentProblem, for the sweep's own check of the output.
 */
#include "calibratescan.h"

#include "link/compensationrunner.h"
#include "link/numbers.h"
#include "rows/capturedoutput.h"
#include "rows/sweeptofile.h"

#include <chrono>
#include <unistd.h>

namespace calibrate {

namespace {

// Each row's current (the command's output as one number), kept for the
// outcome and held against the compliance limit.
void watchRow(const sweep::Reading &reading, int point, double setPoint, const std::string &output,
              std::optional<double> maxCurrent, ScanOutcome &outcome)
{
    // A row without a current is counted and still gives its temperature, but it cannot trip the
    // limit.
    const std::optional<double> current = capturedCurrent(output);
    if (!current)
        ++outcome.withoutCurrent;
    if (reading.temperature)
        outcome.temperatures.push_back(*reading.temperature);
    // A current equal to the limit passes. With a limit of 1e-6 A and rows of 9e-7, 1e-6 and 2e-6
    // A, the third row sets the text, and later rows leave it as it is.
    if (current && maxCurrent && *current > *maxCurrent && outcome.compliance.isEmpty())
        outcome.compliance = QStringLiteral("the current %1 A at point %2 (%3) is above --max-current %4 A")
                                 .arg(QString::fromLatin1(numberText(*current)))
                                 .arg(point)
                                 .arg(voltsText(setPoint), QString::fromLatin1(numberText(*maxCurrent)));
}

// Each status reading through the jump guard compensation holds on (a change
// faster than a TEC moves the SiPM); the first jump is kept.
class JumpWatch {
public:
    explicit JumpWatch(double pollSeconds) : m_runner(pollSeconds) {}

    void add(const sweep::Reading &reading, QString &jump)
    {
        if (!reading.temperature)
            return;
        // The steady clock keeps a change of the system time from distorting the interval between
        // two readings.
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const CompensationStep step = m_runner.feed(CompensationParams{}, {reading.temperature, now, false}, now,
                                                    std::nullopt);
        if (step.why == CompensationStep::Why::TooFast && jump.isEmpty() && step.previous)
            jump = QStringLiteral("%1 °C to %2 °C")
                       .arg(QString::number(step.previous->celsius, 'f', 2), QString::number(step.temperature, 'f', 2));
    }

private:
    CompensationRunner m_runner;
};

} // namespace

std::optional<double> capturedCurrent(const std::string &output)
{
    const CapturedValues captured = readCapturedOutput(output);
    // Exactly one value with an empty name counts; a named value, or two values, gives no current.
    if (captured.values.size() == 1 && captured.values.front().first.empty())
        return captured.values.front().second;
    return std::nullopt;
}

std::optional<QString> currentProblem(const std::string &output)
{
    if (capturedCurrent(output))
        return std::nullopt;
    std::string last = output;
    // Line ends go first, or the last line would be found empty. "warming up\nOVER\r\n" becomes
    // "warming up\nOVER", and the cut after the remaining line break leaves "OVER".
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
        last.pop_back();
    if (const auto cut = last.rfind('\n'); cut != std::string::npos)
        last = last.substr(cut + 1);
    if (last.empty())
        return QStringLiteral("the command printed no current");
    return QStringLiteral("the command's last line \"%1\" is no single number").arg(QString::fromStdString(last));
}

ScanOutcome runScan(Kit &session, const KitInfo &kit, CsvFile &file, const ScanRequest &request)
{
    ScanOutcome outcome;
    SweepToFile run(request.options, request.commandLine);
    run.capture = true;
    run.passOutputTo = request.showOutput ? STDERR_FILENO : -1;
    run.quiet = request.quiet;
    run.comments = request.comments;
    run.outputProblem = currentProblem;
    JumpWatch jumps(request.options.pollInterval);
    // The callbacks hold jumps and outcome by reference, so both have to live until runSweepToFile
    // returns.
    run.onReading = [&](const sweep::Reading &reading) { jumps.add(reading, outcome.jump); };
    run.afterRow = [&](const sweep::Reading &reading, int point, double setPoint, const std::string &output) {
        watchRow(reading, point, setPoint, output, request.maxCurrent, outcome);
    };
    run.runName = QStringLiteral("the scan"); // calibrate names the run's own start after it
    run.endAfterRow = [&outcome](int) -> std::optional<QString> {
        if (outcome.compliance.isEmpty())
            return std::nullopt;
        return outcome.compliance;
    };
    const SweepToFileOutcome done = runSweepToFile(session, kit, file, run);
    // The callbacks have already filled compliance, temperatures, withoutCurrent and jump, so
    // outcome is completed field by field here and not replaced.
    outcome.exitCode = done.exitCode;
    outcome.message = QString::fromStdString(done.message);
    outcome.rows = done.rows;
    outcome.leftOut = done.leftOut;
    outcome.restored = done.restored;
    outcome.lastSent = done.lastSent;
    return outcome;
}

} // namespace calibrate
