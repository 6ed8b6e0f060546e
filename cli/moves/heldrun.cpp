#include "heldrun.h"

#include "refusal.h"
#include "run/exitcode.h"

#include <cstdio>

std::optional<int> HeldRun::take(const RunContext &context)
{
    const Kit::RunLock lock = m_kit.lockRun();
    if (!lock.held)
        return sayRefused(context.kit, "the run's lock", lock.reason);
    m_held = true;
    if (!lock.note.isEmpty() && !context.quiet)
        std::fprintf(stderr, "evalkit: %s\n", qPrintable(lock.note));
    return std::nullopt;
}

void HeldRun::release()
{
    if (!m_held)
        return;
    m_held = false;
    m_kit.unlockRun();
}

std::optional<int> refuseBesideOtherCompensator(Kit &kit, const char *run)
{
    const std::optional<QString> other = kit.otherCompensator();
    if (!other)
        return std::nullopt;
    std::fprintf(stderr, "evalkit: one compensator at a time: %s is on, so %s does not start; nothing was sent\n",
                 qPrintable(*other), run);
    return exitcode::Refused;
}
