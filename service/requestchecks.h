#pragma once
// Whether a client's request can go to the kit, as pure functions: the reason
// as a sentence, or empty when it can.

#include "link/kitlimits.h"

#include <QString>
#include <chrono>
#include <optional>

// NaN, an infinity or a value outside the range: "The VBias set point 60 V
// is outside 0 to 50 V."
std::optional<QString> setPointProblem(const QString &what, double value, Range range, const QString &unit);

std::optional<QString> rampRateProblem(double voltsPerSecond);
std::optional<QString> tempLossOffDelayProblem(double seconds);
std::optional<QString> pollPeriodProblem(std::chrono::milliseconds period);

struct KitSnapshot;
// After the TempOK interlock's Off and while TempOK is still No (or not
// known), a write that would raise the bias set point is refused: the next
// On would apply it at once. `what` names the write: "Raising the VBias
// set point".
std::optional<QString> riseAfterInterlockProblem(const KitSnapshot &snapshot, const QString &what);
