#include "commands.h"

#include "exitcode.h"

#include <cstdio>

int runSend(KitSession &session, const RunContext &context, const QByteArray &command)
{
    if (context.stop && context.stop->load())
        return exitcode::Interrupted; // interrupted while connecting: nothing goes out
    const QByteArray shown = command.trimmed();
    if (!session.sendCommand(command)) {
        std::fprintf(stderr, "evalkit: sending %s to %s failed: the port failed; check the kit's USB cable\n",
                     shown.constData(), qPrintable(context.kit.portName));
        return exitcode::KitFailure;
    }
    if (!context.quiet)
        std::fprintf(stderr, "evalkit: sent %s\n", shown.constData());
    return exitcode::Done;
}
