/*
 * Moves the bias set point to a target in confirmed steps. BiasRamp holds the position, the target
 * and the time of the last step, and decides when a step is due and how far it goes. runRamp asks
 * it for a step, sends that through the hooks and hands the outcome back to record before it asks
 * again. The position changes only on what the kit reports, and is emptied when that is unknown,
 * which stops all movement until setPosition gives a new one.
 */
#include "rampdriver.h"

#include "biasramp.h"
#include "commandconfirmation.h"
#include "kitcommand.h"

#include <cmath>

namespace {

// When rounding leaves no grid step due at the due time, look again this
// much later rather than at once.
constexpr double RECHECK_SECONDS = 0.01;

} // namespace

RampSender sessionRampSender(KitSession &session, std::chrono::milliseconds bound)
{
    // The session is captured by reference and must outlive the returned sender.
    return [&session, bound](double volts) {
        const Confirmation confirmation = sendAndConfirm(session, KitCommand::setVBias(volts), bound);
        // sent keeps its default of true for every outcome, since even a failed exchange may have
        // reached the kit.
        RampStepResult result;
        result.last = confirmation.last;
        result.failure = confirmation.failure;
        switch (confirmation.outcome) {
        case Confirmation::Outcome::Confirmed:
            result.outcome = RampStepResult::Outcome::Confirmed;
            break;
        case Confirmation::Outcome::NotTaken:
            result.outcome = RampStepResult::Outcome::NotTaken;
            break;
        case Confirmation::Outcome::LinkFailed:
            result.outcome = RampStepResult::Outcome::LinkFailed;
            break;
        }
        return result;
    };
}

void BiasRamp::setPosition(std::optional<double> volts)
{
    // NaN must not get in: it differs from every target, so moving() would stay true for good.
    m_position = volts && std::isfinite(*volts) ? volts : std::nullopt;
}

void BiasRamp::hold()
{
    if (m_position)
        m_target = *m_position;
}

double BiasRamp::nextStepAt() const
{
    // Before the first step this is minus infinity, so that step is due at any time.
    return m_lastStepAt ? *m_lastStepAt + rampStepInterval(m_rate) : -INFINITY;
}

std::optional<double> BiasRamp::stepDue(double now) const
{
    if (!moving() || now < nextStepAt())
        return std::nullopt;
    // A first step may take the whole allowance of a tick.
    const double elapsed = m_lastStepAt ? now - *m_lastStepAt : rampStepInterval(m_rate);
    const double next = rampNextSetPoint(*m_position, m_target, m_rate, elapsed);
    // An unchanged set point is not worth sending; the time since the last step goes on growing
    // until it gives a step.
    if (next == *m_position)
        return std::nullopt;
    return next;
}

void BiasRamp::record(double sent, const RampStepResult &result, double sentAt)
{
    // A step that failed but may have gone out still uses up its tick.
    if (result.sent)
        m_lastStepAt = sentAt;
    switch (result.outcome) {
    case RampStepResult::Outcome::Confirmed:
        m_position = sent;
        break;
    case RampStepResult::Outcome::NotTaken:
        // A kit that refuses a step is not driven further.
        setPosition(result.last ? result.last->vbiasSet : std::nullopt);
        // hold() copies the position, so it must follow setPosition. Without a reported value the
        // target stays, but the empty position already keeps the ramp still.
        hold();
        break;
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted:
        // Where the kit holds is not known until it reports again.
        m_position.reset();
        break;
    }
}

RampRun runRamp(BiasRamp &ramp, const RampHooks &hooks)
{
    RampRun run;
    if (!ramp.position()) {
        run.end = RampRun::End::NoStart;
        return run;
    }
    // Position and target are read afresh each round, so a target changed by a hook takes effect
    // with the next step.
    while (ramp.moving()) {
        if (hooks.stopRequested && hooks.stopRequested()) {
            run.end = RampRun::End::Stopped;
            return run;
        }
        const double now = hooks.now();
        const auto step = ramp.stepDue(now);
        if (!step) {
            // With a step due at 10.5 and now at 10.2 this waits 0.3 s. At 10.6 the difference is
            // negative, and the recheck time applies instead of a busy loop.
            hooks.waitFor(std::max(ramp.nextStepAt() - now, RECHECK_SECONDS));
            continue;
        }
        const RampStepResult result = hooks.send(*step);
        // The time passed is from before the send, so the wait for confirmation counts towards the
        // interval to the next step.
        ramp.record(*step, result, now);
        if (result.sent)
            run.lastSent = *step;
        run.lastStep = result;
        switch (result.outcome) {
        case RampStepResult::Outcome::Confirmed:
            if (hooks.confirmed)
                hooks.confirmed(*step, result);
            break;
        case RampStepResult::Outcome::NotTaken:
            // record has already set the target to the position, so without this return the loop
            // would end as Reached.
            run.end = RampRun::End::NotTaken;
            return run;
        case RampStepResult::Outcome::LinkFailed:
            run.end = RampRun::End::LinkFailed;
            return run;
        case RampStepResult::Outcome::Aborted:
            run.end = RampRun::End::Aborted;
            return run;
        }
    }
    run.end = RampRun::End::Reached;
    return run;
}

double rampClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
