#pragma once
// The set and switch commands' common run: one operator command to the kit.

#include "kitcommand.h"
#include "kitsession.h"
#include "runcontext.h"

int sendKitCommand(KitSession &session, const RunContext &context, const KitCommand &command);
