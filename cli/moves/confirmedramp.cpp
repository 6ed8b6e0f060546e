#include "confirmedramp.h"

#include "confirmedcommand.h"
#include "exchangefailure.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "kitcommand.h"
#include "rampdriver.h"
#include "options/rampoptions.h"
#include "output/words.h"

#include <cstdio>
#include <thread>

namespace {

std::string shown(double setPoint) { return KitCommand::setVBias(setPoint).bytes().trimmed().toStdString(); }

} // namespace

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
    ran.run = runRamp(ramp, hooks);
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

    const std::string port = context.kit.portName.toStdString();
    const std::string was = " (it was " + voltsWords(request.from) + ")" + request.leftAlone;
    if (run.end == RampRun::End::Reached)
        return exitcode::Done;
    if (run.end == RampRun::End::Stopped || interrupted()) {
        const std::string where = ramp.position ? "was left at " + voltsWords(*ramp.position)
                                                : "was last sent " + voltsWords(run.lastSent.value_or(request.from))
                                                      + ", not confirmed";
        std::fprintf(stderr, "evalkit: interrupted; the bias set point %s%s\n", where.c_str(), was.c_str());
        return exitcode::Interrupted;
    }
    const double step = run.lastSent.value_or(request.from);
    const KitCommand command = KitCommand::setVBias(step);
    switch (run.end) {
    case RampRun::End::NotTaken:
        if (!run.lastStep.last)
            break;
        std::fprintf(stderr,
                     "evalkit: the kit did not take %s: after %s it still reports %s (asked: %s); the ramp to %s "
                     "stopped there%s\n",
                     shown(step).c_str(), secondsWords(request.confirmBound).c_str(),
                     qPrintable(command.reported(*run.lastStep.last)), qPrintable(command.asked()),
                     voltsWords(request.target).c_str(), was.c_str());
        return exitcode::NotTaken;
    case RampRun::End::LinkFailed:
        if (portFailed(session, run.lastStep.failure) || session.portFailed()) {
            std::fprintf(stderr,
                         "evalkit: the port %s failed while ramping the bias set point; the last set point sent was "
                         "%s%s; check the kit's USB cable\n",
                         port.c_str(), voltsWords(step).c_str(), was.c_str());
            return exitcode::LinkLost;
        }
        std::fprintf(stderr,
                     "evalkit: sent %s, but the kit's status could not be read back (%s); not confirmed, the ramp "
                     "stopped there%s; check evalkit status\n",
                     shown(step).c_str(), qPrintable(failureText(run.lastStep.failure)), was.c_str());
        return exitcode::KitFailure;
    case RampRun::End::NoStart:
    case RampRun::End::Aborted:
    case RampRun::End::Reached:
    case RampRun::End::Stopped:
        break;
    }
    std::fprintf(stderr, "evalkit: the bias set point could not be ramped%s\n", was.c_str());
    return exitcode::KitFailure;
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
