#include "confirmedramp.h"

#include "confirmedcommand.h"
#include "exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "link/kitcommand.h"
#include "link/rampdriver.h"
#include "options/rampoptions.h"
#include "output/words.h"
#include "rampending.h"

#include <cstdio>
#include <thread>

std::variant<double, int> kitBiasSetPoint(KitSession &session, const RunContext &context,
                                          std::optional<double> *celsius)
{
    if (interrupted())
        return exitcode::Interrupted;
    const KitSession::Status status = session.quickStatus();
    if (!status.ok() || !status.kit) {
        if (interrupted())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: the status exchange on %s failed (%s); nothing was sent\n",
                     qPrintable(context.kit.portName), qPrintable(failureText(status)));
        return exitcode::KitFailure;
    }
    if (!status.kit->vbiasSet) {
        std::fprintf(stderr, "evalkit: the kit's VBias set point \"%s\" is no number, so no ramp can start from it; "
                             "nothing was sent\n",
                     qPrintable(status.kit->raw.VBiasExp.trimmed()));
        return exitcode::KitFailure;
    }
    if (celsius)
        *celsius = status.kit->temperature;
    return *status.kit->vbiasSet;
}

SessionRamp runSessionRamp(KitSession &session, const BiasRampRequest &request, FirstSignal firstSignal,
                           Progress &progress)
{
    // Plain pauses: the first signal does not cut a step's read-back short.
    session.setPause([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    BiasRamp ramp(request.rate);
    ramp.setPosition(request.from);
    ramp.setTarget(request.target);
    const std::string way = " (from " + voltsWords(request.from) + " to " + voltsWords(request.target) + ")";

    SessionRamp ran;
    ran.confirmed = request.from;
    RampHooks hooks;
    hooks.send = sessionRampSender(session, request.confirmBound);
    if (firstSignal == FirstSignal::Stops) {
        hooks.waitFor = [](BiasRamp::Clock::duration wait) { waitUnlessInterrupted(wait); };
        hooks.stopRequested = [] { return interrupted(); };
    } else {
        hooks.waitFor = [](BiasRamp::Clock::duration wait) { std::this_thread::sleep_for(wait); };
    }
    hooks.confirmed = [&](double setPoint, const RampStepResult &) {
        ran.confirmed = setPoint;
        progress.update("ramping the bias set point: " + voltsWords(setPoint) + way);
    };
    ran.way = runWayBack(ramp, hooks, request.target, request.policy);
    ran.run = ran.way.run;
    ran.position = ramp.position();
    return ran;
}

int rampBiasSetPoint(KitSession &session, const RunContext &context, const BiasRampRequest &request,
                     Progress &progress)
{
    // The first signal lets the step in hand be read back and stops the ramp
    // before the next one; only a second one cuts the exchange under way.
    session.port().setStopFlag(&abortRequested());
    const SessionRamp ramp = runSessionRamp(session, request, FirstSignal::Stops, progress);
    const RampRun &run = ramp.run;
    progress.finish();
    session.port().setStopFlag(&stopRequested());

    RampEnding ending;
    ending.purpose = RampEnding::Purpose::Asked;
    ending.way = ramp.way;
    ending.before = request.from;
    // A signal ends the ramp there, whatever the step in hand made of it.
    if (run.end != RampRun::End::Reached && interrupted())
        ending.way.run.end = RampRun::End::Stopped;
    ending.position = ramp.position;
    ending.lastSent = run.lastSent;
    ending.port = context.kit.portName.toStdString();
    ending.confirmBound = request.confirmBound;
    ending.leftAlone = request.leftAlone;
    ending.portFailed = portFailed(session, run.lastStep.failure) || session.portFailed();
    const EndingSaid said = sayRampEnding(ending);
    if (said.code != exitcode::Done)
        std::fprintf(stderr, "evalkit: %s\n", said.sentence.c_str());
    return said.code;
}

int goToSafeState(KitSession &session, const RunContext &context, double from, double rate, double confirmSeconds,
                  Progress &progress)
{
    const auto bound = confirmBound(confirmSeconds);
    int code = rampBiasSetPoint(session, context, {from, 0.0, rate, bound, ", the bias supply as it was"}, progress);
    if (code != exitcode::Done)
        return code;
    RunContext quietly = context;
    quietly.quiet = true;
    code = sendKitCommand(session, quietly, KitCommand::biasSupply(false), ConfirmOptions{true, confirmSeconds});
    if (code != exitcode::Done)
        return code;
    if (!context.quiet)
        progress.note("evalkit: bias set point " + voltsWords(0.0)
                      + " and bias supply off, as the kit reports (the set point was " + voltsWords(from) + ")");
    return exitcode::Done;
}
