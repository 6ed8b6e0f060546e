#include "calibratescan.h"

#include "rows/capturedoutput.h"
#include "sweep/capturingrunner.h"
#include "run/interrupt.h"
#include "sweep/kitsweeplink.h"
#include "numbers.h"
#include "options/rampoptions.h"
#include "output/progress.h"
#include "sweep/sessionsweeplink.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepprogress.h"
#include "rows/sweeprows.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace calibrate {

namespace {

// The sweep's rows go to the CSV as usual; on the way, each row's current
// (the command's output as one number) is kept for the analysis and held
// against the compliance limit.
class RecordingRows : public sweep::SweepRows {
public:
    RecordingRows(CsvSweepRows &file, std::shared_ptr<std::string> output, std::optional<double> maxCurrent,
                  ScanOutcome &outcome)
        : m_file(file), m_output(std::move(output)), m_maxCurrent(maxCurrent), m_outcome(outcome)
    {
    }

    bool writeRow(const sweep::Reading &reading, int point, double setPoint, std::optional<int> commandStatus,
                  const std::optional<sweep::PointBias> &bias) override
    {
        // Read before the file's writer takes the output.
        std::optional<double> current;
        const CapturedValues captured = readCapturedOutput(*m_output);
        if (captured.values.size() == 1 && captured.values.front().first.empty())
            current = captured.values.front().second;
        if (!m_file.writeRow(reading, point, setPoint, commandStatus, bias))
            return false;
        if (!current)
            ++m_outcome.withoutCurrent;
        if (reading.temperature)
            m_outcome.temperatures.push_back(*reading.temperature);
        if (current && m_maxCurrent && *current > *m_maxCurrent && m_outcome.compliance.isEmpty())
            m_outcome.compliance = QStringLiteral("the current %1 A at point %2 (%3) is above --max-current %4 A")
                                       .arg(QString::fromLatin1(numberText(*current)))
                                       .arg(point)
                                       .arg(voltsText(setPoint), QString::fromLatin1(numberText(*m_maxCurrent)));
        return true;
    }

private:
    CsvSweepRows &m_file;
    std::shared_ptr<std::string> m_output;
    std::optional<double> m_maxCurrent;
    ScanOutcome &m_outcome;
};

} // namespace

ScanOutcome runScan(KitSession &session, const KitInfo &kit, CsvFile &file, const ScanRequest &request)
{
    ScanOutcome outcome;
    const sweep::SweepOptions &options = request.options;
    session.port().setStopFlag(&abortRequested());
    SessionSweepLink link(session, abortRequested(),
                          confirmBound(options.confirmTimeout));
    CsvSweepRows csv(file, [&link] { return link.lastStatusTime(); });
    auto output = std::make_shared<std::string>();
    csv.captureFrom(output);
    auto writeFailed = [&file](int error) {
        return QStringLiteral("writing %1 failed: %2").arg(QString::fromStdString(file.path()),
                                                            QString::fromLocal8Bit(std::strerror(error)));
    };
    if (!csv.writeStart(kit, options, request.commandLine, std::chrono::system_clock::now())) {
        outcome.exitCode = sweep::ExitFailure;
        outcome.message = writeFailed(csv.writeError());
        outcome.restored = true;
        file.discard();
        return outcome;
    }
    RecordingRows rows(csv, output, request.maxCurrent, outcome);

    sweep::SteadySweepClock clock;
    sweep::SweepContext context(link, rows, clock, stopRequested());
    context.runName = QStringLiteral("the scan"); // calibrate names the run's own start after it
    context.runCommand = capturingRunner(output, request.showOutput ? STDERR_FILENO : -1);
    Progress progress(progressMode(request.quiet, false));
    SweepProgressLine line(progress, options);
    context.progress = [&line](const sweep::SweepProgress &state) { line.show(state); };
    context.endAfterRow = [&outcome](int) -> std::optional<QString> {
        if (outcome.compliance.isEmpty())
            return std::nullopt;
        return outcome.compliance;
    };
    const sweep::SweepResult result = sweep::runSweep(options, context);
    progress.finish();

    outcome.exitCode = result.exitCode;
    outcome.message = result.message;
    outcome.rows = result.rowsWritten;
    outcome.restored = result.restored;
    outcome.lastSent = result.lastSent;
    if (csv.writeError() != 0)
        outcome.message += QStringLiteral("; ") + writeFailed(csv.writeError());
    if (result.rowsWritten == 0) {
        file.discard();
        outcome.message += QStringLiteral("; no row written, so %1 was removed").arg(QString::fromStdString(file.path()));
    } else {
        const bool closed = file.close();
        const int closeError = errno;
        if (!closed && csv.writeError() == 0) {
            outcome.message += QStringLiteral("; ") + writeFailed(closeError);
            if (outcome.exitCode == sweep::ExitDone)
                outcome.exitCode = sweep::ExitFailure;
        }
    }
    return outcome;
}

} // namespace calibrate
