/*
 * Turns a sweep's options into either nothing or one line of text about the first value found
 * wrong. The range is checked before the grid because sweepGridError lists the sweep's points,
 * which needs a range sweepRangeError has accepted. The checks after those two each limit a single
 * value.
 */
#include "sweepoptions.h"

#include "link/numbers.h"
#include "sweepplan.h"

#include <cmath>

namespace sweep {

std::optional<QString> sweepOptionsError(const SweepOptions &options)
{
    if (options.compensation) {
        // With compensation FROM and TO are overvoltages, so they get that range; the other branch
        // uses the default, the kit's bias range.
        if (auto error = sweepRangeError(options.from, options.to, options.step, CompensationLimits::OVERVOLTAGE))
            return error;
        CompensationParams params = *options.compensation;
        params.overvoltage = 0.0; // the points are checked above
        if (auto problem = compensationParamsProblem(params))
            return problem;
    } else if (auto error = sweepRangeError(options.from, options.to, options.step)) {
        return error;
    }
    // An offset makes sweepGridError compare the biases the overvoltages lead to; without one it
    // holds the points themselves to the grid.
    const auto offset = options.compensation ? std::optional<double>(options.compensation->breakdownRef) : std::nullopt;
    if (auto error = sweepGridError(options.from, options.to, options.step, offset))
        return error;
    // The finite test is needed: NaN compares false with everything, so it would pass both limits
    // after it.
    if (!std::isfinite(options.settleTolerance) || options.settleTolerance <= 0 || options.settleTolerance > MAX_VBIAS)
        return QStringLiteral("--settle-tol must be above 0 V and at most %1 V")
            .arg(QString::fromLatin1(numberText(MAX_VBIAS)));
    if (!std::isfinite(options.hold) || options.hold < 0)
        return QStringLiteral("--hold must be 0 s or more");
    if (!std::isfinite(options.maxRate) || !KitLimits::RAMP_RATE.contains(options.maxRate))
        return QStringLiteral("--max-rate must lie within %1 to %2 V/s")
            .arg(QString::fromLatin1(numberText(KitLimits::RAMP_RATE.min)),
                 QString::fromLatin1(numberText(KitLimits::RAMP_RATE.max)));
    if (!std::isfinite(options.settleTimeout) || options.settleTimeout <= 0)
        return QStringLiteral("--settle-timeout must be above 0 s");
    // No value means no limit, so only a given one is checked.
    if (options.commandTimeout && (!std::isfinite(*options.commandTimeout) || *options.commandTimeout <= 0))
        return QStringLiteral("--command-timeout must be above 0 s");
    if (!std::isfinite(options.confirmTimeout) || options.confirmTimeout < 0
        || options.confirmTimeout > KitLimits::MAX_SECONDS)
        return QStringLiteral("--confirm-timeout must lie within 0 to %1 s")
            .arg(QString::number(KitLimits::MAX_SECONDS, 'f', 0));
    if (!std::isfinite(options.pollInterval) || options.pollInterval < 0)
        return QStringLiteral("the poll interval must be 0 s or more");
    if (!options.command.empty() && options.command.front().empty())
        return QStringLiteral("the command after -- has an empty name");
    return std::nullopt;
}

} // namespace sweep
