/*
 * Turns the record of a finished ramp into an exit code and a sentence, without printing or
 * touching the kit. The purpose picks the path: a ramp the user asked for gets its own wording,
 * while a way back to where a run began also covers never having started, a lowered target and the
 * TEC set point. Both paths choose by how the last run ended, and name the set point last sent, or
 * the one before the run when nothing went out.
 */
#include "rampending.h"

#include "exchangefailure.h"
#include "run/exitcode.h"
#include "link/kitcommand.h"
#include "link/numbers.h"
#include "output/words.h"

namespace {

using End = RampRun::End;

std::string shown(double setPoint) { return KitCommand::setVBias(setPoint).bytes().trimmed().toStdString(); }


// Why the step was not taken, in the kit's words: "it still reports VBias
// set point 27.00 V", or that its reply could not be used.
std::string notTakenReason(const RampEnding &e)
{
    const RampStepResult &step = e.way.run.lastStep;
    // No status in the step means the reply was unusable, so there is no reported value to quote.
    if (!step.last)
        return "its status reply could not be used";
    return "it still reports "
           + KitCommand::setVBias(e.lastSent.value_or(e.before)).reported(*step.last).toStdString();
}

// "(28.0 V before the calibration)"
std::string before(const RampEnding &e) { return " (" + voltsWords(e.before) + " before " + e.run + ")"; }

std::string lastSentWords(const RampEnding &e) { return voltsWords(e.lastSent.value_or(e.before)); }

// The refused step in the far end's own words; the step did not go out.
std::string refused(const RampEnding &e)
{
    const std::string who = e.port.empty() ? std::string("the device") : "the " + e.linkKind + " " + e.port;
    const QString reason = e.way.run.lastStep.refusal.trimmed();
    return who + " refused the next bias set point: \""
           + (reason.isEmpty() ? std::string("no reason given") : reason.toStdString()) + "\"; nothing was retried";
}

// The TEC set point's clause, where the run moved it.
std::string tecClause(const RampEnding &e)
{
    // Empty when the run had no TEC set point to account for. The order of the tests below
    // matters: a restored set point wins over a problem, and a problem over an unchanged value.
    if (!e.tec)
        return {};
    const TecLeft &tec = *e.tec;
    const std::string was = celsiusWords(tec.before);
    if (tec.restored)
        return "; TEC set point restored to " + was;
    if (!tec.problem.empty())
        return "; " + tec.problem + ", so the TEC set point was not restored to " + was;
    // Never sent, or last sent equal to the old value, both count as unchanged: 25 before and 25
    // left says "not changed", 25 before and 30 left says where it was left.
    if (!tec.left || *tec.left == tec.before)
        return "; the TEC set point was not changed (" + was + " before " + e.run + ")";
    return "; the TEC set point was left where it was last sent, " + celsiusWords(*tec.left) + " (" + was + " before "
           + e.run + ")";
}

// The way back never began.
EndingSaid notStarted(const RampEnding &e)
{
    // Nothing was sent, so the set point still stands where it was and the sentence can say so
    // outright.
    if (!e.lastSent) {
        if (e.way.run.end == End::Aborted)
            return {exitcode::Interrupted, "interrupted twice; the bias set point was not changed" + before(e)};
        return {exitcode::LinkLost, "the bias set point was not changed" + before(e)};
    }
    if (e.way.run.end == End::Aborted)
        return {exitcode::Interrupted, "interrupted twice, so the bias set point was not restored: the last one sent "
                                       "was " + lastSentWords(e) + before(e)};
    if (e.way.run.end == End::NotTaken) // the kit stopped following earlier: it is not driven further
        return {exitcode::NotTaken,
                "the bias set point was not ramped back: the last one sent was " + lastSentWords(e) + before(e)};
    return {exitcode::LinkLost,
            "the bias set point could not be restored: the last one sent was " + lastSentWords(e) + before(e)};
}

// The way back to where the run began.
EndingSaid restoreEnding(const RampEnding &e)
{
    if (!e.started)
        return notStarted(e);
    const double target = e.way.target;
    std::string ceiling;
    // The ceiling is read without a test, so a target that differs from the original must come
    // with a policy that has one. With 28 V before and a ceiling of 27 V, the way back ends at 27
    // V and the sentence gives both values.
    if (target != e.way.original)
        // Never above the ceiling, the way back included.
        ceiling = "--max-bias " + voltsWords(*e.way.policy.ceiling) + " is the ceiling, so the bias set point goes "
                  "back to " + voltsWords(target) + ", not to " + voltsWords(e.before) + " as before " + e.run
                  + "; ";
    switch (e.way.run.end) {
    case End::Reached:
        if (target == e.way.original)
            return {exitcode::Done, "bias set point restored to " + voltsWords(target)};
        // Still a success: the lowered target was reached, and the ceiling clause explains why it
        // is not the old value.
        return {exitcode::Done, ceiling + "the kit reports " + voltsWords(target)};
    case End::Aborted:
        return {exitcode::Interrupted, ceiling + "interrupted twice, so the bias set point was not restored: the last "
                                                 "one sent was " + lastSentWords(e) + before(e)};
    case End::NotTaken:
        // Separates a failure on the last step from one on the way. With a target of 28 V, a last
        // sent 28 V is "not confirmed", while a last sent 20 V is "not restored". An empty
        // lastSent never equals the target and takes the second wording.
        if (e.lastSent == target)
            return {exitcode::NotTaken, ceiling + "bias set point sent " + voltsWords(target) + ", not confirmed: "
                                            + notTakenReason(e)};
        return {exitcode::NotTaken, ceiling + "bias set point not restored to " + voltsWords(target)
                                        + ": the kit did not take " + lastSentWords(e) + " on the way back: "
                                        + notTakenReason(e)};
    case End::Refused:
        return {exitcode::Refused, ceiling + refused(e) + ", so the bias set point was not restored: the last one "
                                             "sent was " + lastSentWords(e) + before(e)};
    case End::Stopped: // a way back does not look at the first signal
    case End::LinkFailed:
    case End::NoStart:
        break;
    }
    // Every ending not returned above is reported as a lost link.
    return {exitcode::LinkLost, ceiling + "link to the kit lost while restoring the bias set point: the last one "
                                          "sent was " + lastSentWords(e) + before(e)};
}

// A ramp the user asked for (set vbias --max-rate, off).
EndingSaid askedEnding(const RampEnding &e)
{
    const std::string was = " (it was " + voltsWords(e.before) + ")" + e.leftAlone;
    // Falls back to the starting set point when no step went out, so the messages below always
    // have a value to name.
    const double step = e.lastSent.value_or(e.before);
    const KitCommand command = KitCommand::setVBias(step);
    switch (e.way.run.end) {
    case End::Reached:
        // No sentence: the caller prints only on failure, and announces success itself if it wants
        // to.
        return {exitcode::Done, {}};
    case End::Stopped:
    // One or two signals give the same code and wording; what differs is whether the ramp still
    // knows its position. Without one, only the last value sent can be named, as not confirmed.
    case End::Aborted: {
        const std::string where = e.position ? "was left at " + voltsWords(*e.position)
                                             : "was last sent " + voltsWords(step) + ", not confirmed";
        return {exitcode::Interrupted, "interrupted; the bias set point " + where + was};
    }
    case End::NotTaken: {
        const RampStepResult &last = e.way.run.lastStep;
        if (!last.last)
            return {exitcode::NotTaken, "sent " + shown(step) + ", but its read-back could not be used ("
                                            + failureText(last.failure).toStdString() + "); not taken as far as evalkit can tell, "
                                            "the ramp to " + voltsWords(e.way.target) + " stopped there" + was};
        return {exitcode::NotTaken, "the kit did not take " + shown(step) + ": after " + secondsWords(e.confirmBound)
                                        + " it still reports " + command.reported(*last.last).toStdString()
                                        + " (asked: " + command.asked().toStdString() + "); the ramp to "
                                        + voltsWords(e.way.target) + " stopped there" + was};
    }
    case End::LinkFailed:
        // The port still works, so this is a failed reading and not a lost link, and it gets a
        // different exit code and advice.
        if (!e.portFailed)
            return {exitcode::KitFailure, "sent " + shown(step) + ", but the kit's status could not be read back ("
                                              + failureText(e.way.run.lastStep.failure).toStdString()
                                              + "); not confirmed, the ramp stopped there" + was
                                              + "; check evalkit status"};
        return {exitcode::LinkLost, "the " + e.linkKind + " " + e.port + " failed while ramping the bias set point; the last set point sent was "
                                        + voltsWords(step) + was + "; " + e.linkAdvice};
    case End::Refused: {
        // The refused step did not go out, so the set point named is where the ramp holds, not the
        // one refused.
        const std::string where = e.position ? "holds at " + voltsWords(*e.position)
                                             : "was last sent " + voltsWords(step);
        return {exitcode::Refused, refused(e) + "; the ramp to " + voltsWords(e.way.target) + " stopped, the bias "
                                       "set point " + where + was};
    }
    case End::NoStart:
        break;
    }
    return {exitcode::KitFailure, "the bias set point could not be ramped" + was};
}

} // namespace

EndingSaid sayRampEnding(const RampEnding &ending)
{
    if (ending.purpose == RampEnding::Purpose::Asked)
        return askedEnding(ending);
    EndingSaid said = restoreEnding(ending);
    // Added to the sentence only: a TEC set point that could not be restored does not change the
    // exit code, which speaks for the bias alone.
    said.sentence += tecClause(ending);
    return said;
}
