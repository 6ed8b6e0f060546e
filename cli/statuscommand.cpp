#include "commands.h"

#include "exchangefailure.h"
#include "exitcode.h"
#include "statusformat.h"

#include <chrono>
#include <cstdio>

int runStatus(KitSession &session, const RunContext &context, bool json)
{
    const auto time = std::chrono::system_clock::now();
    const KitSession::Status result = session.quickStatus();
    if (!result.ok()) {
        if (context.stop && context.stop->load())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: the status exchange on %s failed: %s; try again, or unplug and replug the kit\n",
                     qPrintable(context.kit.portName), qPrintable(failureText(result)));
        return exitcode::KitFailure;
    }
    const std::string text = json ? statusJson(*result.status, context.kit, time)
                                  : statusTable(*result.status, context.kit);
    std::fputs(text.c_str(), stdout);
    return exitcode::Done;
}
