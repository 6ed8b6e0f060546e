/*
 * Takes the kit's run lock and gives it back once, and turns away a run when another compensator
 * is on. Both checks print one line and return a refusal code, or return empty when the run may go
 * on.
 */
#include "heldrun.h"

#include "refusal.h"
#include "run/exitcode.h"

#include <cstdio>

std::optional<int> HeldRun::take(const RunContext &context)
{
    const Kit::RunLock lock = m_kit.lockRun();
    if (!lock.held) {
        std::fprintf(stderr, "evalkit: %s refused to lock the kit for this run: %s; nothing was sent\n",
                     qPrintable(linkWords(context.kit)), quotedReason(lock.reason).c_str());
        return exitcode::Refused;
    }
    // Set only after the lock is granted, so a refused take leaves the destructor nothing to
    // unlock.
    m_held = true;
    if (!lock.note.isEmpty() && !context.quiet)
        std::fprintf(stderr, "evalkit: %s\n", qPrintable(lock.note));
    return std::nullopt;
}

void HeldRun::release()
{
    if (!m_held)
        return;
    // Cleared before unlocking, so an explicit release followed by the destructor's unlocks once.
    m_held = false;
    m_kit.unlockRun();
}

std::optional<int> refuseBesideOtherCompensator(Kit &kit, const char *run, RunMoves moves)
{
    const std::optional<QString> other = kit.otherCompensator();
    if (!other)
        return std::nullopt;
    if (moves == RunMoves::ByCompensation)
        std::fprintf(stderr, "evalkit: one compensator at a time: %s is on, so %s does not start; nothing was sent\n",
                     qPrintable(*other), run);
    else
        std::fprintf(stderr, "evalkit: %s is on and would move the bias from under %s's own set points, so %s does "
                             "not start (switch it off first); nothing was sent\n",
                     qPrintable(*other), run, run);
    return exitcode::Refused;
}
