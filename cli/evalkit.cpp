/*
 * Runs one evalkit command from the arguments to the exit code. The arguments are parsed first,
 * then the source of the port list is chosen, the CSV file is created for a log or sweep, the kit
 * is connected, and the command runs on that session. Listing the ports leaves before a file or
 * session exists. Each step that fails returns its own exit code, so later steps can rely on the
 * earlier ones.
 */
#include "evalkit.h"

#include "commands.h"
#include "exitcode.h"
#include "interrupt.h"
#include "invocation.h"
#include "portchoice.h"
#include "simkit.h"

#include <cstdio>
#include <memory>

namespace {

int runOnKit(KitSession &session, const Invocation &inv, const RunContext &context, CsvFile &csvFile)
{
    switch (inv.command) {
    case Invocation::Command::Status:
        return runStatus(session, context, inv.json);
    case Invocation::Command::Send:
        return runSend(session, context, inv.kitCommand);
    case Invocation::Command::WaitTempOk:
        return runWaitTempOk(session, context, inv.timeoutSeconds);
    case Invocation::Command::Log:
        return runLog(session, context, csvFile, {inv.intervalSeconds, inv.durationSeconds});
    case Invocation::Command::Sweep:
        return runSweep(session, context, csvFile, inv.sweep);
    // runEvalkit() handles Ports before connecting; the case is named so that the switch covers
    // it.
    case Invocation::Command::Ports:
        break;
    }
    return exitcode::BadArguments;
}

} // namespace

int runEvalkit(int argc, const char *const argv[])
{
    const ParsedArguments parsed = parseArguments(argc, argv);
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.invocation)
        return parsed.exitCode;
    const Invocation &inv = *parsed.invocation;
    installInterruptHandlers();

    // --sim: the simulated kit on a pseudo-terminal in this process, listed
    // as the one USB port, so discovery and everything after it run as usual.
    std::unique_ptr<sim::SimKit> simulated;
    PortEnumerator enumerate = systemPorts;
    if (inv.sim) {
        simulated = std::make_unique<sim::SimKit>();
        const PortEntry entry{QString::fromStdString(simulated->slavePath()), "simulated kit", "NISIM0001"};
        // The entry is captured by value, since the enumerator is used after this block ends.
        // simulated is declared outside the block, before the session, and so outlives it.
        enumerate = [entry] { return QList<PortEntry>{entry}; };
    }
    if (inv.command == Invocation::Command::Ports)
        return runPorts(enumerate);

    // Files are settled before the port is touched, so a bad path sends nothing.
    CsvFile csvFile;
    if (inv.command == Invocation::Command::Log || inv.command == Invocation::Command::Sweep) {
        const std::string error = csvFile.create(inv.csvPath);
        if (!error.empty()) {
            std::fprintf(stderr, "evalkit: %s; nothing was sent\n", error.c_str());
            return exitcode::BadArguments;
        }
    }

    KitSession session;
    // Set before connecting, so that a stop request can also reach the port during the search for
    // the kit.
    session.port().setStopFlag(&stopRequested());
    const auto connected = connectKit(session, inv.choice, enumerate);
    if (const auto *error = std::get_if<QString>(&connected)) {
        // create() refuses an existing path, so a file left behind here would block a second try
        // with the same name.
        csvFile.discard();
        // An interrupted connection attempt also comes back as an error, so the interrupt is
        // tested before the message is printed.
        if (interrupted())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: %s\n", qPrintable(*error));
        return exitcode::KitFailure;
    }
    const RunContext context{std::get<KitInfo>(connected), inv.quiet, &stopRequested()};
    const int code = runOnKit(session, inv, context, csvFile);
    session.close();
    return code;
}
