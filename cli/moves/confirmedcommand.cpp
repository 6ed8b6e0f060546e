#include "confirmedcommand.h"

#include "link/commandconfirmation.h"
#include "exchangefailure.h"
#include "refusal.h"
#include "run/exitcode.h"
#include "run/interrupt.h"
#include "options/numberarguments.h"
#include "options/options.h"
#include "options/rampoptions.h"
#include "output/words.h"

#include <cmath>
#include <cstdio>

namespace {

std::string shown(const KitCommand &command) { return command.bytes().trimmed().toStdString(); }

} // namespace

void addConfirmOptions(CLI::App &sub, ConfirmOptions &options)
{
    addConfirmTimeoutOption(sub, options.timeoutSeconds, "how long the kit may take to report what was asked; then exit 5");
    sub.add_flag_function(
        "--no-confirm", [&options](std::int64_t) { options.confirm = false; },
        "send only, without reading the status back (exit 0 once the command is written)");
}

int confirmSent(Kit &session, const RunContext &context, const KitCommand &command,
                std::chrono::milliseconds bound)
{
    // A signal ends the wait: the pauses between status reads return, and
    // the port's stop flag (the first signal) cuts the exchange under way.
    session.setPause([](std::chrono::milliseconds pause) { waitUnlessInterrupted(pause); });
    const RampStepResult confirmation = confirmTaken(session, command, bound);
    const std::string sent = shown(command);
    if (interrupted() && confirmation.outcome != RampStepResult::Outcome::Confirmed) {
        std::fprintf(stderr, "evalkit: interrupted; %s was sent, not confirmed\n", sent.c_str());
        return exitcode::Interrupted;
    }
    switch (confirmation.outcome) {
    case RampStepResult::Outcome::Confirmed:
        if (!context.quiet)
            std::fprintf(stderr, "evalkit: sent %s; the kit reports %s\n", sent.c_str(),
                         qPrintable(command.reported(*confirmation.last)));
        return exitcode::Done;
    case RampStepResult::Outcome::NotTaken:
        if (!confirmation.last) { // the read-back rule (RampStepResult): a reply that could not be used
            std::fprintf(stderr, "evalkit: sent %s, but its read-back could not be used (%s); not taken as far as "
                                 "evalkit can tell: check evalkit status, or send it again\n",
                         sent.c_str(), qPrintable(failureText(confirmation.failure)));
            return exitcode::NotTaken;
        }
        std::fprintf(stderr,
                     "evalkit: the kit did not take %s: after %s it still reports %s (asked: %s); check "
                     "evalkit status, or send it again\n",
                     sent.c_str(), secondsWords(bound).c_str(), qPrintable(command.reported(*confirmation.last)),
                     qPrintable(command.asked()));
        return exitcode::NotTaken;
    case RampStepResult::Outcome::Refused: // only a send is refused; a read-back is not
    case RampStepResult::Outcome::LinkFailed:
    case RampStepResult::Outcome::Aborted: // a status read cut short: nothing says the kit took it
        break;
    }
    if (portFailed(session, confirmation.failure)) {
        std::fprintf(stderr, "evalkit: sent %s, but %s failed while reading it back (%s); %s\n", sent.c_str(),
                     qPrintable(linkWords(context.kit)), qPrintable(failureText(confirmation.failure)),
                     qPrintable(linkAdvice(context.kit)));
        return exitcode::KitFailure;
    }
    std::fprintf(stderr, "evalkit: sent %s, but the kit's status could not be read back (%s); not confirmed, "
                         "check evalkit status\n",
                 sent.c_str(), qPrintable(failureText(confirmation.failure)));
    return exitcode::KitFailure; // a read cut short on purpose, after the first signal
}

int sendKitCommand(Kit &session, const RunContext &context, const KitCommand &command,
                   const ConfirmOptions &options)
{
    if (interrupted())
        return exitcode::Interrupted; // interrupted while connecting: nothing goes out
    const std::string sent = shown(command);
    if (!options.confirm) {
        // The first Ctrl-C lets the command finish (its pause and drain take
        // an eighth of a second); a second one cuts it short.
        session.setStopFlag(&abortRequested());
    }
    const Kit::Sent outcome = session.send(command);
    if (outcome == Kit::Sent::Refused)
        return sayRefused(context.kit, command.asked().toStdString(), session.refusal());
    if (outcome == Kit::Sent::Failed) {
        if (interrupted())
            return exitcode::Interrupted;
        if (session.linkFailed())
            std::fprintf(stderr, "evalkit: sending %s to %s failed: the %s failed; %s\n", sent.c_str(),
                         qPrintable(context.kit.linkName), context.kit.viaDevice ? "device" : "port",
                         qPrintable(linkAdvice(context.kit)));
        else
            std::fprintf(stderr, "evalkit: sent %s to %s, but its answer could not be read: %s\n", sent.c_str(),
                         qPrintable(context.kit.linkName), qPrintable(floodAdvice()));
        return exitcode::KitFailure;
    }
    if (!options.confirm) {
        if (!context.quiet)
            std::fprintf(stderr, "evalkit: sent %s (not confirmed: --no-confirm)\n", sent.c_str());
        return exitcode::Done;
    }
    return confirmSent(session, context, command, confirmBound(options.timeoutSeconds));
}
