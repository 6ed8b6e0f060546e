#include "calibratescan.h"

#include "link/numbers.h"
#include "rows/capturedoutput.h"
#include "rows/sweeptofile.h"

#include <unistd.h>

namespace calibrate {

namespace {

// Each row's current (the command's output as one number), kept for the
// outcome and held against the compliance limit.
void watchRow(const sweep::Reading &reading, int point, double setPoint, const std::string &output,
              std::optional<double> maxCurrent, ScanOutcome &outcome)
{
    std::optional<double> current;
    const CapturedValues captured = readCapturedOutput(output);
    if (captured.values.size() == 1 && captured.values.front().first.empty())
        current = captured.values.front().second;
    if (!current)
        ++outcome.withoutCurrent;
    if (reading.temperature)
        outcome.temperatures.push_back(*reading.temperature);
    if (current && maxCurrent && *current > *maxCurrent && outcome.compliance.isEmpty())
        outcome.compliance = QStringLiteral("the current %1 A at point %2 (%3) is above --max-current %4 A")
                                 .arg(QString::fromLatin1(numberText(*current)))
                                 .arg(point)
                                 .arg(voltsText(setPoint), QString::fromLatin1(numberText(*maxCurrent)));
}

} // namespace

ScanOutcome runScan(KitSession &session, const KitInfo &kit, CsvFile &file, const ScanRequest &request)
{
    ScanOutcome outcome;
    SweepToFile run(request.options, request.commandLine);
    run.capture = true;
    run.passOutputTo = request.showOutput ? STDERR_FILENO : -1;
    run.quiet = request.quiet;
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
    outcome.exitCode = done.exitCode;
    outcome.message = QString::fromStdString(done.message);
    outcome.rows = done.rows;
    outcome.restored = done.restored;
    outcome.lastSent = done.lastSent;
    return outcome;
}

} // namespace calibrate
