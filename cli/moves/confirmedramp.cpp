/*
 * Finds where the bias set point stands, moves it by a confirmed ramp and turns the outcome into
 * an exit code, with one line on stderr when it fails. The reading supplies the start of a ramp
 * request; runSessionRamp drives the steps under it, rampBiasSetPoint adds the signal handling and
 * the wording, and goToSafeState puts the supply's switch-off after it. They share the session,
 * whose pause and stop flag are set here and outlast the call that set them.
 */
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
#include "refusal.h"

#include <cstdio>
#include <thread>

std::variant<double, int> kitBiasSetPoint(Kit &session, const RunContext &context,
                                          std::optional<double> *celsius)
{
    if (interrupted())
        return exitcode::Interrupted;
    const Kit::Status status = session.quickStatus();
    // Both tests are needed before status.kit is read below: an exchange without a decoded status
    // counts as failed too.
    if (!status.ok() || !status.kit) {
        if (interrupted())
            return exitcode::Interrupted;
        std::fprintf(stderr, "evalkit: the status exchange on %s failed (%s); nothing was sent\n",
                     qPrintable(context.kit.linkName), qPrintable(failureText(status)));
        return exitcode::KitFailure;
    }
    // An empty vbiasSet means the kit's text did not parse; the raw text is quoted, since guessing
    // a start could make the first step a jump.
    if (!status.kit->vbiasSet) {
        std::fprintf(stderr, "evalkit: the kit's VBias set point \"%s\" is no number, so no ramp can start from it; "
                             "nothing was sent\n",
                     qPrintable(status.kit->raw.VBiasExp.trimmed()));
        return exitcode::KitFailure;
    }
    // Written only on the way to success; on every earlier return the caller's value is untouched.
    if (celsius)
        *celsius = status.kit->temperature;
    return *status.kit->vbiasSet;
}

SessionRamp runSessionRamp(Kit &session, const BiasRampRequest &request, FirstSignal firstSignal,
                           Progress &progress)
{
    // Plain pauses: the first signal does not cut a step's read-back short.
    session.setPause([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    BiasRamp ramp(request.rate);
    ramp.setPosition(request.from);
    ramp.setTarget(request.target);
    const std::string way = " (from " + voltsWords(request.from) + " to " + voltsWords(request.target) + ")";

    SessionRamp ran;
    // Begins at the start value, so a ramp that fails on its first step still gives the caller a
    // set point to name.
    ran.confirmed = request.from;
    RampHooks hooks;
    hooks.send = kitRampSender(session, request.confirmBound);
    if (firstSignal == FirstSignal::Stops) {
        // The wait between steps ends early on a signal, and stopRequested then reports that
        // signal, so the ramp need not sit out the pause first.
        hooks.waitFor = [](BiasRamp::Clock::duration wait) { waitUnlessInterrupted(wait); };
        hooks.stopRequested = [] { return interrupted(); };
    } else {
        // stopRequested stays unset here, so the first signal neither shortens the waits nor ends
        // the ramp.
        hooks.waitFor = [](BiasRamp::Clock::duration wait) { std::this_thread::sleep_for(wait); };
    }
    // Captures this function's locals by reference, so the hooks must not be kept beyond this
    // call.
    hooks.confirmed = [&](double setPoint, const RampStepResult &) {
        ran.confirmed = setPoint;
        progress.update("ramping the bias set point: " + voltsWords(setPoint) + way);
    };
    ran.way = runWayBack(ramp, hooks, request.target, request.policy);
    ran.run = ran.way.run;
    // Read after the run, when the ramp holds where it ended; it may be empty, and the endings
    // word that case differently.
    ran.position = ramp.position();
    return ran;
}

int rampBiasSetPoint(Kit &session, const RunContext &context, const BiasRampRequest &request,
                     Progress &progress)
{
    // The first signal lets the step in hand be read back and stops the ramp
    // before the next one; only a second one cuts the exchange under way.
    session.setStopFlag(&abortRequested());
    const SessionRamp ramp = runSessionRamp(session, request, FirstSignal::Stops, progress);
    const RampRun &run = ramp.run;
    progress.finish();
    // Goes back to the first-signal flag whatever was set before the call, so later exchanges on
    // this session are cut by the first signal again.
    session.setStopFlag(&stopRequested());

    RampEnding ending;
    ending.purpose = RampEnding::Purpose::Asked;
    ending.way = ramp.way;
    ending.before = request.from;
    // A signal ends the ramp there, whatever the step in hand made of it.
    if (run.end != RampRun::End::Reached && interrupted())
        ending.way.run.end = RampRun::End::Stopped;
    ending.position = ramp.position;
    ending.lastSent = run.lastSent;
    ending.port = context.kit.linkName.toStdString();
    ending.linkKind = context.kit.viaDevice ? "device" : "port";
    ending.linkAdvice = linkAdvice(context.kit).toStdString();
    ending.confirmBound = request.confirmBound;
    ending.leftAlone = request.leftAlone;
    // Either sign counts: the last step's status blaming the port, or the session having lost its
    // link. This chooses between the lost-link ending and the one for an unreadable status.
    ending.portFailed = portFailed(session, run.lastStep.failure) || session.linkFailed();
    const EndingSaid said = sayRampEnding(ending);
    // A ramp that arrived has an empty sentence, so success prints nothing here and is left to the
    // caller to announce.
    if (said.code != exitcode::Done)
        std::fprintf(stderr, "evalkit: %s\n", said.sentence.c_str());
    return said.code;
}

namespace {

// The kit's own way to the safe state (a device's Off), when it has one:
// empty when it has none, and the caller ramps down itself.
std::optional<int> ownSafeState(Kit &kit, const RunContext &context, double from, std::chrono::milliseconds bound,
                                Progress &progress)
{
    const std::optional<Kit::SafeState> reached = kit.ownSafeState(bound);
    if (!reached)
        return std::nullopt;
    if (*reached == Kit::SafeState::Reached) {
        if (!context.quiet)
            progress.note("evalkit: bias set point " + voltsWords(0.0) + " and bias supply off, as "
                          + linkWords(context.kit).toStdString() + " reports (the set point was " + voltsWords(from)
                          + ")");
        return exitcode::Done;
    }
    // Asked before the link and the result, so a way cut short by a signal ends as interrupted and
    // not as a fault of the device.
    if (interrupted())
        return exitcode::Interrupted;
    if (kit.linkFailed()) {
        std::fprintf(stderr, "evalkit: %s failed on the way to the safe state (the set point was %s); %s\n",
                     qPrintable(linkWords(context.kit)), voltsWords(from).c_str(), qPrintable(linkAdvice(context.kit)));
        return exitcode::LinkLost;
    }
    if (*reached == Kit::SafeState::NotReached) {
        std::fprintf(stderr, "evalkit: %s took the way to the safe state but did not report it: %s (the set point "
                             "was %s)\n",
                     qPrintable(linkWords(context.kit)), qPrintable(kit.refusal()), voltsWords(from).c_str());
        return exitcode::NotTaken;
    }
    return sayRefused(context.kit, "the safe state", kit.refusal());
}

} // namespace

int goToSafeState(Kit &session, const RunContext &context, double from, double rate, double confirmSeconds,
                  Progress &progress)
{
    const auto bound = confirmBound(confirmSeconds);
    if (const auto own = ownSafeState(session, context, from, bound, progress))
        return *own;
    // The set point goes to 0 V before the supply is switched off, and any other ending returns
    // with the supply untouched. The text is appended to that ending: from 28 V it reads "(it was
    // 28.0 V), the bias supply as it was".
    int code = rampBiasSetPoint(session, context, {from, 0.0, rate, bound, ", the bias supply as it was"}, progress);
    if (code != exitcode::Done)
        return code;
    RunContext quietly = context;
    // Silences only the switch's own success line, as the note below covers both moves; its errors
    // still reach stderr.
    quietly.quiet = true;
    code = sendKitCommand(session, quietly, KitCommand::biasSupply(false), ConfirmOptions{true, confirmSeconds});
    if (code != exitcode::Done)
        return code;
    if (!context.quiet)
        progress.note("evalkit: bias set point " + voltsWords(0.0)
                      + " and bias supply off, as the kit reports (the set point was " + voltsWords(from) + ")");
    return exitcode::Done;
}
