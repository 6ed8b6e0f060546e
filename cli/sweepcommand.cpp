#include "commands.h"

#include "exitcode.h"
#include "interrupt.h"
#include "progress.h"
#include "sessionsweeplink.h"
#include "sweepdriver.h"
#include "sweepprogress.h"
#include "sweeprows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(sweep::ExitDone == exitcode::Done && sweep::ExitFailure == exitcode::KitFailure
                  && sweep::ExitBadArguments == exitcode::BadArguments && sweep::ExitTimeout == exitcode::TimedOut
                  && sweep::ExitLinkLost == exitcode::LinkLost && sweep::ExitInterrupted == exitcode::Interrupted
                  && sweep::ExitNotTaken == 5,
              "the sweep's endings are the program's exit codes");

int runSweep(KitSession &session, const RunContext &context, CsvFile &file, const sweep::SweepOptions &options)
{
    auto writeFailed = [&file](int error) {
        return "writing " + file.path() + " failed: " + std::strerror(error)
               + "; free space on its disk or write to another file";
    };

    // Ctrl-C: the engine watches stopRequested(), ends the point in hand and
    // then restores the set point at the limited rate, ignoring that flag.
    // A second Ctrl-C (abortRequested()) cuts the exchange under way short
    // through the port's stop flag, and the link sends no further set point.
    session.port().setStopFlag(&abortRequested());
    SessionSweepLink link(session, abortRequested(), std::chrono::seconds(2));
    CsvSweepRows rows(file, [&link] { return link.lastStatusTime(); });
    if (!rows.writeStart(context.kit, options, std::chrono::system_clock::now())) {
        std::fprintf(stderr, "evalkit: %s; nothing was sent\n", writeFailed(rows.writeError()).c_str());
        file.discard();
        return exitcode::KitFailure;
    }

    sweep::SteadySweepClock clock;
    sweep::SweepContext sweepContext(link, rows, clock, stopRequested());
    Progress progress(progressMode(context.quiet, false));
    SweepProgressLine line(progress, options);
    sweepContext.progress = [&line](const sweep::SweepProgress &state) { line.show(state); };
    const sweep::SweepResult result = sweep::runSweep(options, sweepContext);
    progress.finish();

    int code = result.exitCode;
    std::string message = result.message.toStdString();
    if (rows.writeError() != 0)
        message += "; " + writeFailed(rows.writeError());

    // A sweep that never began (the bias supply off, a Ctrl-C before its
    // first exchange) leaves no file behind.
    if (!result.originalSetPoint && result.rowsWritten == 0) {
        file.discard();
    } else {
        const bool closed = file.close();
        const int closeError = errno;
        message += "; " + std::to_string(result.rowsWritten) + (result.rowsWritten == 1 ? " row in " : " rows in ")
                   + file.path();
        if (!closed && rows.writeError() == 0) {
            message += "; " + writeFailed(closeError);
            if (code == exitcode::Done)
                code = exitcode::KitFailure;
        }
    }
    if (code != exitcode::Done || !context.quiet)
        std::fprintf(stderr, "evalkit: %s\n", message.c_str());
    return code;
}
