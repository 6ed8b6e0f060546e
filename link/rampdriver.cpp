/*
 * Drives a BiasRamp in a blocking loop: it asks the ramp for the step due, sends it through the
 * hooks, records the result and goes on only after a confirmed step. The ramp decides values and
 * timing; the hooks supply the clock, the waiting and the kit.
 */
#include "rampdriver.h"

#include "commandconfirmation.h"
#include "kitcommand.h"

RampSender kitRampSender(Kit &kit, std::chrono::milliseconds bound)
{
    // The kit is held by reference and must outlive the sender.
    return [&kit, bound](double volts) { return sendAndConfirm(kit, KitCommand::setVBias(volts), bound); };
}

RampRun runRamp(BiasRamp &ramp, const RampHooks &hooks)
{
    RampRun run;
    if (!ramp.position()) {
        run.end = RampRun::End::NoStart;
        return run;
    }
    while (ramp.moving()) {
        if (hooks.stopRequested && hooks.stopRequested()) {
            run.end = RampRun::End::Stopped;
            return run;
        }
        // This one reading also goes to record(), so a step is dated from before its send, not
        // from its confirmation.
        const auto now = hooks.now();
        const auto step = ramp.stepDue(now);
        if (!step) {
            if (const auto wake = ramp.nextWake(now))
                hooks.waitFor(*wake - now);
            // Back to the top, so a stop request made during the wait is seen before anything is
            // sent.
            continue;
        }
        const RampStepResult result = hooks.send(*step);
        ramp.record(*step, result, now);
        // Set even when confirmation failed, so lastSent may differ from the ramp's confirmed
        // position.
        if (result.sent)
            run.lastSent = *step;
        run.lastStep = result;
        switch (result.outcome) {
        case RampStepResult::Outcome::Confirmed:
            if (hooks.confirmed)
                hooks.confirmed(*step, result);
            break;
        case RampStepResult::Outcome::NotTaken:
            run.end = RampRun::End::NotTaken;
            return run;
        case RampStepResult::Outcome::LinkFailed:
            run.end = RampRun::End::LinkFailed;
            return run;
        case RampStepResult::Outcome::Aborted:
            run.end = RampRun::End::Aborted;
            return run;
        case RampStepResult::Outcome::Refused:
            run.end = RampRun::End::Refused;
            return run;
        }
    }
    // Also reached without any step when the ramp was not moving at the call; lastSent is then
    // empty.
    run.end = RampRun::End::Reached;
    return run;
}
