#include "sweeptofile.h"

#include "output/progress.h"
#include "run/interrupt.h"
#include "options/rampoptions.h"
#include "sweep/capturingrunner.h"
#include "sweep/sessionsweeplink.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepprogress.h"
#include "sweeprows.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The file's rows, and after each one the caller's look at it with the
// command's output (read before the file's writer takes it).
class WatchedRows : public sweep::SweepRows {
public:
    WatchedRows(CsvSweepRows &file, std::shared_ptr<std::string> output, const SweepToFile &request)
        : m_file(file), m_output(std::move(output)), m_request(request)
    {
    }

    bool writeRow(const sweep::Reading &reading, int point, double setPoint, std::optional<int> commandStatus,
                  const std::optional<sweep::PointBias> &bias) override
    {
        const std::string output = m_request.capture ? *m_output : std::string();
        if (!m_file.writeRow(reading, point, setPoint, commandStatus, bias))
            return false;
        if (m_request.afterRow)
            m_request.afterRow(reading, point, setPoint, output);
        return true;
    }

private:
    CsvSweepRows &m_file;
    std::shared_ptr<std::string> m_output;
    const SweepToFile &m_request;
};

std::string writeFailed(const CsvFile &file, int error)
{
    return "writing " + file.path() + " failed: " + std::strerror(error)
           + "; free space on its disk or write to another file";
}

// What the file holds at the end, added to the sweep's line; the file closed
// or, with no row, removed (so the same name can be used again).
void closeFile(CsvFile &file, const CsvSweepRows &rows, const SweepToFile &request, SweepToFileOutcome &outcome)
{
    if (rows.writeError() != 0)
        outcome.message += "; " + writeFailed(file, rows.writeError());
    if (outcome.rows == 0) {
        file.discard();
        outcome.message += "; no row written, so " + file.path() + " was removed";
        return;
    }
    const bool closed = file.close();
    const int closeError = errno;
    outcome.message += "; " + std::to_string(outcome.rows) + (outcome.rows == 1 ? " row in " : " rows in ")
                       + file.path();
    if (const int missing = rows.rowsWithoutCapture(); request.capture && missing > 0)
        outcome.message += "; " + std::to_string(missing) + (missing == 1 ? " point" : " points")
                           + " without a captured value (see capture_note)";
    if (!closed && rows.writeError() == 0) {
        outcome.message += "; " + writeFailed(file, closeError);
        if (outcome.exitCode == sweep::ExitDone)
            outcome.exitCode = sweep::ExitFailure;
    }
}

} // namespace

SweepToFileOutcome runSweepToFile(Kit &session, const KitInfo &kit, CsvFile &file, const SweepToFile &request)
{
    SweepToFileOutcome outcome;
    const sweep::SweepOptions &options = request.options;
    // Ctrl-C: the engine watches stopRequested(), ends the point in hand and
    // then restores the set point at the limited rate, ignoring that flag.
    // A second Ctrl-C (abortRequested()) cuts the exchange under way short
    // through the port's stop flag, and the link sends no further set point.
    session.setStopFlag(&abortRequested());
    SessionSweepLink link(session, abortRequested(), confirmBound(options.confirmTimeout));
    CsvSweepRows csv(file, [&link] { return link.lastStatusTime(); });
    // The command's output: its tail waits here for the point's row.
    auto output = std::make_shared<std::string>();
    if (request.capture)
        csv.captureFrom(output);
    csv.addComments(request.comments);
    if (!csv.writeStart(kit, options, request.commandLine, std::chrono::system_clock::now())) {
        outcome.exitCode = sweep::ExitFailure;
        outcome.message = writeFailed(file, csv.writeError()) + "; nothing was sent";
        outcome.restored = true;
        file.discard();
        return outcome;
    }
    outcome.started = true;
    WatchedRows rows(csv, output, request);

    sweep::SteadySweepClock clock;
    sweep::SweepContext context(link, rows, clock, stopRequested());
    if (request.capture)
        context.runCommand = capturingRunner(output, request.passOutputTo);
    Progress progress(progressMode(request.quiet, false));
    SweepProgressLine line(progress, options);
    context.progress = [&line, &request](const sweep::SweepProgress &state) {
        if (request.onReading && state.last && state.phase == sweep::SweepProgress::Phase::Settling)
            request.onReading(*state.last);
        line.show(state);
    };
    if (request.capture) {
        if (request.outputProblem)
            context.readingProblem = [&request, output] { return request.outputProblem(*output); };
        // A point left out: its row carries no captured reading.
        context.leaveOutReading = [output] { output->clear(); };
    }
    context.note = [&progress](const QString &text) { progress.note("evalkit: " + text.toStdString()); };
    context.endAfterRow = request.endAfterRow;
    if (!request.runName.isEmpty())
        context.runName = request.runName;
    const sweep::SweepResult result = sweep::runSweep(options, context);
    progress.finish();

    outcome.exitCode = result.exitCode;
    outcome.message = result.message.toStdString();
    outcome.rows = result.rowsWritten;
    outcome.leftOut = result.pointsLeftOut;
    outcome.restored = result.restored;
    outcome.lastSent = result.lastSent;
    closeFile(file, csv, request, outcome);
    return outcome;
}
