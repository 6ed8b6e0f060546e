#include "evalkit.h"

#include "run/exitcode.h"
#include "run/interrupt.h"
#include "deviceloader.h"
#include "invocation.h"
#include "options/numberarguments.h"
#include "output/output.h"
#include "portchoice.h"
#include "sim/simkit.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// A line from the wire as a message can quote it: printable, and short.
std::string quotedLine(const QByteArray &line)
{
    QString text = QString::fromUtf8(line.trimmed());
    for (QChar &c : text)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return quotedValue(text.toStdString());
}

// With --sim: the simulated kit on a pseudo-terminal in this process, listed
// as the one USB port, so discovery and everything after it run as usual.
PortEnumerator portsFor(const CommonOptions &common, std::unique_ptr<sim::SimKit> &simulated)
{
    if (!common.sim)
        return systemPorts;
    simulated = std::make_unique<sim::SimKit>();
    const PortEntry entry{QString::fromStdString(simulated->slavePath()), "simulated kit", "NISIM0001"};
    return [entry] { return QList<PortEntry>{entry}; };
}

// A connection that failed before the command ran: what it made is undone.
int notConnected(Command &command, const QString &error)
{
    command.abandon();
    if (interrupted())
        return exitcode::Interrupted;
    std::fprintf(stderr, "evalkit: %s\n", qPrintable(error));
    return exitcode::KitFailure;
}

// --device: opens the device through the backend module and runs the command
// over it; the kit closes as it goes.
int runWithDevice(Command &command, const CommonOptions &common, const PortEnumerator &enumerate)
{
    auto opened = openDevice(common.device);
    if (const auto *error = std::get_if<QString>(&opened))
        return notConnected(command, *error);
    OpenedDevice &device = std::get<OpenedDevice>(opened);
    device.kit->setStopFlag(&stopRequested());
    RunContext context{device.kit.get(), &enumerate, device.info, common.quiet, &stopRequested()};
    return command.run(context);
}

// Connects, runs the command over the open session and closes it.
int runWithKit(Command &command, const CommonOptions &common, const PortEnumerator &enumerate)
{
    // Files are settled before the kit is touched, so a bad path sends nothing.
    if (const std::string error = command.prepare(); !error.empty()) {
        std::fprintf(stderr, "evalkit: %s; nothing was sent\n", error.c_str());
        return exitcode::BadArguments;
    }
    if (!common.device.isEmpty())
        return runWithDevice(command, common, enumerate);
    KitSession session;
    session.setStopFlag(&stopRequested());
    const bool quiet = common.quiet;
    session.tolerateStrayLines([quiet](const QByteArray &line) {
        if (!quiet)
            std::fprintf(stderr, "evalkit: passed over a line the kit sent out of turn (%s): a late answer, or not "
                                 "the one awaited; further ones pass without a word\n",
                         quotedLine(line).c_str());
    });
    const auto connected = connectKit(session, common.choice, enumerate);
    if (const auto *error = std::get_if<QString>(&connected))
        return notConnected(command, *error);
    RunContext context{&session, &enumerate, std::get<KitInfo>(connected), common.quiet, &stopRequested()};
    const int code = command.run(context);
    session.close();
    return code;
}

} // namespace

int runEvalkit(int argc, const char *const argv[])
{
    const ParsedArguments parsed = parseArguments(argc, argv);
    std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.out.empty() && !writeStdout(parsed.out))
        return stdoutFailed(errno);
    if (!parsed.command)
        return parsed.exitCode;
    Command &command = *parsed.command;
    installInterruptHandlers();
    std::unique_ptr<sim::SimKit> simulated;
    const PortEnumerator enumerate = portsFor(parsed.common, simulated);
    const bool withoutKit = parsed.needs.kit != KitNeed::Kit || (parsed.needs.dryRun && command.dryRunAsked);
    if (!withoutKit)
        return runWithKit(command, parsed.common, enumerate);
    RunContext context;
    context.ports = parsed.needs.kit == KitNeed::PortList ? &enumerate : nullptr;
    context.quiet = parsed.common.quiet;
    context.stop = &stopRequested();
    return command.run(context);
}
