#pragma once
// A write or a run's lock the far end refused (a device's own checks, access
// control, a lock held by another client): said once with its own reason,
// and the command ends at once with exit 7.

#include "link/kit.h"
#include "run/kitinfo.h"

#include <QString>
#include <string>

// The far end's reason in quotes, once: "\"no reason given\"" for none.
std::string quotedReason(const QString &reason);

// "the device lab/evalkit/1 refused PVB 30.0: \"...\"; nothing was retried",
// without "evalkit: ".
std::string refusalSentence(const KitInfo &kit, const std::string &what, const QString &reason);

// The same for a caller that knows only the kit: its link's name for whom.
std::string refusalSentence(const Kit &kit, const std::string &what, const QString &reason);

// Prints it on stderr and returns exitcode::Refused.
int sayRefused(const KitInfo &kit, const std::string &what, const QString &reason);
