/*
 * The steps by which a calibration handles the kit: read its starting state, set a temperature,
 * wait for TempOK, soak, move the bias and put it back. Most of them return a KitStep, which is
 * empty on success and otherwise holds an exit code and a sentence for the user. Signals have two
 * levels: the first ends a wait or a scan's ramp, while the second also cuts a running exchange
 * short. Failures are therefore checked against the abort flag, so that a user's abort is not
 * reported as a fault of the kit.
 */
#include "calibratekit.h"

#include "link/commandconfirmation.h"
#include "moves/exchangefailure.h"
#include "moves/refusal.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "link/kitcommand.h"
#include "link/numbers.h"
#include "link/rampdriver.h"
#include "output/statussummary.h"
#include "output/words.h"

#include <cmath>
#include <thread>

namespace calibrate {

namespace {

using Clock = std::chrono::steady_clock;
// Counted from the start of one status request to the start of the next, not as a pause between
// them.
constexpr std::chrono::milliseconds POLL_EVERY{500};

KitStep linkLost(const std::string &when)
{
    return {exitcode::LinkLost, "link to the kit lost " + when};
}

} // namespace

// Gives the set points to go back to after the run, or the step that explains why the run cannot
// start. It only reads, so a refusal here leaves the kit unchanged.
std::variant<KitStart, KitStep> readStart(Kit &session)
{
    if (interrupted())
        return KitStep{exitcode::Interrupted, "interrupted before the calibration began"};
    Kit::Status status = session.quickStatus();
    if (!status.ok() || !status.kit) {
        // Asked again because a signal during the exchange can be what made it fail.
        if (interrupted())
            return KitStep{exitcode::Interrupted, "interrupted before the calibration began"};
        return KitStep{exitcode::KitFailure,
                       "the status exchange failed (" + failureText(status).toStdString() + ")"};
    }
    const KitStatus &kit = *status.kit;
    if (!kit.biasOn)
        return KitStep{exitcode::KitFailure, "the bias supply is off, and calibrate never switches it on: switch it "
                                             "on first (evalkit bias on)"};
    // Without a number here there is nothing to return the bias to, so the run is refused before
    // it moves anything.
    if (!kit.vbiasSet)
        return KitStep{exitcode::KitFailure, "the kit's bias set point \"" + kit.raw.VBiasExp.trimmed().toStdString()
                                                 + "\" is no number, so it could not be restored after the run"};
    return KitStart{*kit.vbiasSet, kit.temperatureSet};
}

KitStep setTemperature(Kit &session, double celsiusValue, std::chrono::milliseconds confirmBound)
{
    const KitCommand command = KitCommand::setTemperature(celsiusValue);
    // Plain pauses: the first signal does not cut a set point's read-back short.
    session.setPause([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    const RampStepResult confirmation = sendAndConfirm(session, command, confirmBound);
    const std::string sent = command.bytes().trimmed().toStdString();
    switch (confirmation.outcome) {
    case RampStepResult::Outcome::Confirmed:
        return {};
    case RampStepResult::Outcome::NotTaken:
        // Without a last status the kit's set point is unknown, so the message says only that it
        // could not be read back. With one, the value the kit still reports is quoted.
        if (!confirmation.last) // the read-back rule (RampStepResult)
            return {exitcode::NotTaken, "sent " + sent + ", but its read-back could not be used ("
                                            + failureText(confirmation.failure).toStdString()
                                            + "); not taken as far as evalkit can tell"};
        return {exitcode::NotTaken, "the kit did not take " + sent + ": it still reports "
                                        + command.reported(*confirmation.last).toStdString()};
    case RampStepResult::Outcome::Refused:
        return {exitcode::Refused, refusalSentence(session, command.asked().toStdString(), confirmation.refusal)};
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted:
        break;
    }
    // The abort comes first: a second signal breaks off the exchange, which would otherwise pass
    // for a lost link or a bad status.
    if (abortRequested().load())
        return {exitcode::Interrupted, "interrupted twice; " + sent + " was sent, not confirmed"};
    if (portFailed(session, confirmation.failure))
        return linkLost("while setting the TEC to " + celsiusWords(celsiusValue));
    return {exitcode::KitFailure, "sent " + sent + ", but the kit's status could not be read back ("
                                      + failureText(confirmation.failure).toStdString() + ")"};
}

// Polls the status until the kit reports TempOK, the time is up, a signal comes or the link fails.
// Unusable replies are tolerated up to two in a row.
KitStep waitTempOk(Kit &session, double timeoutSeconds, Progress &progress, const std::string &what)
{
    const auto start = Clock::now();
    std::string last = "no status yet";
    int failures = 0;
    for (;;) {
        if (interrupted())
            return {exitcode::Interrupted, "interrupted while waiting for TempOK at " + what};
        const auto asked = Clock::now();
        const Kit::Status result = session.quickStatus();
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.ok() && result.kit) {
            // A usable reply starts the count afresh: two failures, a good reply and another
            // failure leave it at 1.
            failures = 0;
            last = temperatureSummary(*result.kit);
            progress.update("waiting for TempOK at " + what + ": " + last + ", " + secondsWords(std::round(waited)));
            if (result.kit->tempOk)
                return {};
        } else if (portFailed(session, result)) {
            return linkLost("while waiting for TempOK at " + what);
        } else if (abortRequested().load()) {
            return {exitcode::Interrupted, "interrupted twice while waiting for TempOK at " + what};
        } else if (++failures >= 3) {
            return {exitcode::KitFailure, "the kit's status replies could not be used while waiting for TempOK ("
                                              + failureText(result).toStdString() + ")"};
        }
        // Checked after the reply was judged, so a TempOK in the last reply counts even when that
        // reply came in past the limit.
        if (waited >= timeoutSeconds)
            return {exitcode::TimedOut, "no TempOK at " + what + " within " + secondsWords(std::round(timeoutSeconds)) + " (last: "
                                            + last + ")"};
        // The time the exchange took is deducted: after one of 120 ms the wait is 380 ms.
        if (waitUnlessInterrupted(asked + POLL_EVERY - Clock::now()))
            return {exitcode::Interrupted, "interrupted while waiting for TempOK at " + what};
    }
}

KitStep soak(double seconds, Progress &progress, const std::string &what)
{
    // The steady clock counts in whole ticks, so fractional seconds need an explicit cast.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        const auto now = Clock::now();
        if (now >= end)
            return {};
        const double left = std::chrono::duration<double>(end - now).count();
        // Rounded up, so the last 0.4 s reads as 1 s left and not as 0.
        progress.update("soaking at " + what + ": " + secondsWords(std::ceil(left)) + " left");
        // At most a second at a time, to keep the countdown moving: a soak of 2.5 s waits 1, 1 and
        // 0.5 s.
        if (waitUnlessInterrupted(std::min<Clock::duration>(end - now, std::chrono::seconds(1))))
            return {exitcode::Interrupted, "interrupted while soaking at " + what};
    }
}

// Ramps the bias between two set points. *where is filled in on every return, failed ones
// included, so that the caller knows where a way back has to start.
KitStep moveBias(Kit &session, double from, double to, double rate, std::chrono::milliseconds confirmBound,
                 FirstSignal firstSignal, Progress &progress, double *where)
{
    *where = from;
    // Nothing is sent when the bias is already there, and *where equals from.
    if (from == to)
        return {};
    const SessionRamp ramp = runSessionRamp(session, {from, to, rate, confirmBound, {}}, firstSignal, progress);
    const RampRun &run = ramp.run;
    *where = ramp.position.value_or(ramp.confirmed);
    const std::string way = " (from " + voltsWords(from) + " to " + voltsWords(to) + ")";
    // When the ramp ended before sending anything, the messages name the starting point.
    const std::string sent = voltsWords(run.lastSent.value_or(from));
    switch (run.end) {
    case RampRun::End::Reached:
        return {};
    case RampRun::End::Stopped:
        return {exitcode::Interrupted, "interrupted while the bias set point was at " + voltsWords(*where)};
    case RampRun::End::NotTaken:
        // After a second signal a set point not taken is put down to the abort, and the break
        // leads to the message at the end.
        if (abortRequested().load())
            break;
        return {exitcode::NotTaken, "the kit did not take the bias set point " + sent + way};
    case RampRun::End::Aborted:
        break;
    case RampRun::End::Refused:
        return {exitcode::Refused,
                refusalSentence(session, "the bias set point on its way" + way, run.lastStep.refusal)};
    case RampRun::End::LinkFailed:
    case RampRun::End::NoStart:
        if (!abortRequested().load())
            return linkLost("while setting the bias set point " + sent + way);
        break;
    }
    return {exitcode::Interrupted, "interrupted twice: the bias set point was left where it was (the last one sent "
                                   "was " + sent + ")"};
}

// Returns the bias to its original set point. The first signal does not stop this ramp, since the
// way back is what follows such a signal; a second one does. The outcome goes back as a RampEnding
// for the caller to report.
RampEnding restoreBias(Kit &session, double from, double original, double rate,
                       std::chrono::milliseconds confirmBound, std::optional<double> ceiling, Progress &progress)
{
    BiasRampRequest request{from, original, rate, confirmBound, {}, WayBackPolicy::restore(ceiling)};
    const SessionRamp ramp = runSessionRamp(session, request, FirstSignal::GoesOn, progress);
    RampEnding ending;
    ending.run = "the calibration";
    ending.before = original;
    ending.way = ramp.way;
    // A second signal cuts a step's exchange short: that is the user's abort.
    if (ending.way.run.end != RampRun::End::Reached && abortRequested().load())
        ending.way.run.end = RampRun::End::Aborted;
    ending.position = ramp.position;
    // With nothing sent, the last known set point is the one the ramp started from.
    ending.lastSent = ramp.run.lastSent ? ramp.run.lastSent : std::optional(from);
    ending.portFailed = portFailed(session, ramp.run.lastStep.failure) || session.linkFailed();
    return ending;
}

} // namespace calibrate
