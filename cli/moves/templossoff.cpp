/*
 * Ends a run once TempOK has stayed No for the chosen delay, taking the bias down first. Each
 * status goes through check(), where the watch decides from it and the ramp's clock whether the
 * delay is over. If so, goToSafeState ramps down from the set point in that same status, and its
 * exit code decides both the reason given and the code the run ends with.
 */
#include "templossoff.h"

#include "link/biasramp.h"
#include "confirmedramp.h"
#include "run/exitcode.h"
#include <QString>

TempLossOff::TempLossOff(std::optional<double> delaySeconds, double rate, double confirmSeconds)
    : m_on(delaySeconds.has_value()), m_watch(delaySeconds.value_or(0.0)), m_rate(rate),
      m_confirmSeconds(confirmSeconds)
{
}

std::optional<int> TempLossOff::check(Kit &session, const RunContext &context, const KitStatus &status,
                                      Progress &progress, std::string &why)
{
    // m_on is tested first because without the option the watch was built with a placeholder delay
    // of 0 s, which must not count as due.
    if (!m_on || !m_watch.due(status, clockSeconds(BiasRamp::Clock::now())))
        return std::nullopt;
    const std::string delay = QString::number(m_watch.delay()).toStdString();
    progress.note("evalkit: TempOK has been No for " + delay + " s with the bias supply on "
                  "(--off-after-temp-loss): the bias goes to the safe state");
    // The ramp needs a known starting point, so an unreadable set point ends the run before
    // anything is sent.
    if (!status.vbiasSet) {
        why = "TempOK had been No for " + delay + " s, but the kit's VBias set point is no number, so no ramp could "
              "start; the bias supply is still on";
        return exitcode::KitFailure;
    }
    const int code = goToSafeState(session, context, *status.vbiasSet, m_rate, m_confirmSeconds, progress);
    why = code == exitcode::Done
              ? "TempOK had been No for " + delay + " s with the bias supply on, so the bias set point was ramped "
                "to 0 V and the bias supply switched off (--off-after-temp-loss)"
              : "TempOK had been No for " + delay + " s with the bias supply on, and the safe state could not be "
                "reached";
    // Reaching the safe state is still not Done for the run: it stopped early, and a script must
    // see that.
    return code == exitcode::Done ? exitcode::TimedOut : code;
}
