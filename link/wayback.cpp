#include "wayback.h"

#include <algorithm>

double wayBackTarget(double original, double from, const WayBackPolicy &policy)
{
    if (!policy.ceiling || original <= *policy.ceiling)
        return original;
    return std::max(*policy.ceiling, std::min(from, original));
}

WayBackRun runWayBack(BiasRamp &ramp, const RampHooks &hooks, double original, const WayBackPolicy &policy)
{
    WayBackRun back;
    back.original = original;
    back.policy = policy;
    // The last set point the kit confirmed: where a run goes on from when
    // the kit's report of its set point is no number.
    std::optional<double> confirmed = ramp.position();
    int confirmedSteps = 0;
    RampHooks counted = hooks;
    counted.confirmed = [&](double setPoint, const RampStepResult &result) {
        confirmed = setPoint;
        ++confirmedSteps;
        if (hooks.confirmed)
            hooks.confirmed(setPoint, result);
    };
    back.target = wayBackTarget(original, ramp.position().value_or(original), policy);
    ramp.setTarget(back.target);
    for (;;) {
        const int before = confirmedSteps;
        back.run = runRamp(ramp, counted);
        ++back.runs;
        if (back.run.end != RampRun::End::NotTaken || confirmedSteps == before || back.runs > policy.notTakenRetries)
            return back;
        // The kit took steps in this run and then stopped following: once
        // more from where it reports.
        if (!ramp.position())
            ramp.setPosition(confirmed);
        ramp.setTarget(back.target);
    }
}
