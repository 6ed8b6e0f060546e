#pragma once
// The one rule every recorded ramp of the bias set point keeps, whichever
// program sent it: no step longer than the rate allows in one ramp tick (or
// one grid step, for a slow ramp), on the kit's grid or on the target. The
// service, the sweep and `evalkit off` are checked against it.

#include "link/biasramp.h"
#include "link/kitlimits.h"

#include <QString>
#include <cmath>
#include <optional>
#include <vector>

// Empty when the set points (in the order sent, after `from`) keep the rule;
// otherwise the first step that breaks it, in words.
inline std::optional<QString> rampRuleBroken(double from, const std::vector<double> &sent, double rate)
{
    const double largest = rampLargestStep(rate) + 1e-9;
    double position = from;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const double step = std::abs(sent[i] - position);
        if (step > largest)
            return QStringLiteral("step %1 from %2 to %3 V is %4 V, longer than %5 V")
                .arg(i)
                .arg(position)
                .arg(sent[i])
                .arg(step)
                .arg(largest);
        position = sent[i];
    }
    return std::nullopt;
}
