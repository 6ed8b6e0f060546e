#include "sendcommand.h"

#include "exitcode.h"
#include "interrupt.h"

#include <cstdio>

int sendKitCommand(KitSession &session, const RunContext &context, const KitCommand &command)
{
    if (context.stop && context.stop->load())
        return exitcode::Interrupted; // interrupted while connecting: nothing goes out
    const QByteArray shown = command.bytes().trimmed();
    // Once it is going out, the first Ctrl-C lets the command finish (its
    // pause and drain take an eighth of a second); a second one cuts it short.
    session.port().setStopFlag(&abortRequested());
    if (!session.sendCommand(command.bytes())) {
        if (abortRequested())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: sending %s to %s failed: the port failed; check the kit's USB cable\n",
                     shown.constData(), qPrintable(context.kit.portName));
        return exitcode::KitFailure;
    }
    if (!context.quiet)
        std::fprintf(stderr, "evalkit: sent %s\n", shown.constData());
    return exitcode::Done;
}
