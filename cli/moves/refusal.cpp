#include "refusal.h"

#include "run/exitcode.h"

#include <cstdio>

std::string quotedReason(const QString &reason)
{
    const QString said = reason.trimmed();
    if (said.isEmpty())
        return "\"no reason given\"";
    // A backend that quotes the far end's words itself (beside a code of its own) is not quoted again.
    if (said.startsWith(u'"'))
        return said.toStdString();
    return "\"" + said.toStdString() + "\"";
}

namespace {

std::string refusedBy(const QString &who, const std::string &what, const QString &reason)
{
    // The reason in full: it is the far end's own, and the one thing that
    // says what to change (a lock's holder, a missing right).
    return who.toStdString() + " refused " + what + ": " + quotedReason(reason) + "; nothing was retried";
}

} // namespace

std::string refusalSentence(const KitInfo &kit, const std::string &what, const QString &reason)
{
    return refusedBy(linkWords(kit), what, reason);
}

std::string refusalSentence(const Kit &kit, const std::string &what, const QString &reason)
{
    return refusedBy(kit.linkName(), what, reason);
}

int sayRefused(const KitInfo &kit, const std::string &what, const QString &reason)
{
    std::fprintf(stderr, "evalkit: %s\n", refusalSentence(kit, what, reason).c_str());
    return exitcode::Refused;
}
