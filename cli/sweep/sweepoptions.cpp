#include "sweepoptions.h"

#include "numbers.h"
#include "sweepplan.h"

#include <cmath>

namespace sweep {

std::optional<QString> sweepOptionsError(const SweepOptions &options)
{
    if (auto error = sweepRangeError(options.from, options.to, options.step))
        return error;
    if (!std::isfinite(options.settleTolerance) || options.settleTolerance <= 0 || options.settleTolerance > MAX_VBIAS)
        return QStringLiteral("--settle-tol must be above 0 V and at most %1 V")
            .arg(QString::fromLatin1(numberText(MAX_VBIAS)));
    if (!std::isfinite(options.hold) || options.hold < 0)
        return QStringLiteral("--hold must be 0 s or more");
    if (!std::isfinite(options.maxRate) || options.maxRate < MIN_MAX_RATE)
        return QStringLiteral("--max-rate must be at least %1 V/s").arg(QString::fromLatin1(numberText(MIN_MAX_RATE)));
    if (!std::isfinite(options.settleTimeout) || options.settleTimeout <= 0)
        return QStringLiteral("--settle-timeout must be above 0 s");
    if (options.commandTimeout && (!std::isfinite(*options.commandTimeout) || *options.commandTimeout <= 0))
        return QStringLiteral("--command-timeout must be above 0 s");
    if (!std::isfinite(options.confirmTimeout) || options.confirmTimeout <= 0 || options.confirmTimeout > 1e6)
        return QStringLiteral("--confirm-timeout must be above 0 s");
    if (!std::isfinite(options.tick) || options.tick <= 0 || !std::isfinite(options.pollInterval)
        || options.pollInterval < 0)
        return QStringLiteral("the ramp tick must be above 0 s and the poll interval 0 s or more");
    if (!options.command.empty() && options.command.front().empty())
        return QStringLiteral("the command after -- has an empty name");
    return std::nullopt;
}

} // namespace sweep
