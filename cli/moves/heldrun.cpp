#include "heldrun.h"

#include "run/exitcode.h"

#include <cstdio>

std::optional<int> HeldRun::take(const RunContext &context)
{
    const Kit::RunLock lock = m_kit.lockRun();
    if (!lock.held) {
        const QString reason = lock.reason.trimmed().isEmpty() ? QStringLiteral("no reason given") : lock.reason.trimmed();
        std::fprintf(stderr, "evalkit: %s refused to lock the kit for this run: \"%s\"; nothing was sent\n",
                     qPrintable(linkWords(context.kit)), qPrintable(reason));
        return exitcode::Refused;
    }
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
