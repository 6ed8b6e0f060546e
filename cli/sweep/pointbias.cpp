/*
 * Runs the compensation on a copy of the parameters that carries the point's overvoltage, then
 * packs the accepted step or the refusal's reason. A clamped result can be put into words for the
 * user.
 */
#include "pointbias.h"

#include "link/compensationrunner.h"
#include "link/numbers.h"

namespace sweep {

std::variant<PointBias, QString> pointBias(const CompensationParams &params, double overvoltage,
                                           std::optional<double> celsius)
{
    CompensationParams atPoint = params;
    atPoint.overvoltage = overvoltage;
    const CompensationStep step = compensationAt(atPoint, celsius);
    // Drops the text up to the first ": ", since the sweep puts its own "point ... has no bias: "
    // in front.
    if (!step.accepted())
        return describeCompensation(atPoint, step).section(QStringLiteral(": "), 1);
    return PointBias{overvoltage, step.temperature, step.breakdown, step.target, step.clamp,
                     extrapolationNote(atPoint, step)};
}

QString clampText(const PointBias &point)
{
    // This sum is taken before clamping: 51.50 + 3.00 reads 54.50 V, even when point.bias is 50.
    const QString wanted = QStringLiteral("Vbd(%1 \u00B0C) + Vov is %2 V")
                               .arg(QString::number(point.temperature, 'f', 2),
                                    QString::number(point.breakdown + point.overvoltage, 'f', 2));
    switch (point.clamp) {
    case CompensationStep::Clamp::MaxBias:
        return wanted + QStringLiteral(", clamped to the maximum bias %1").arg(voltsText(point.bias));
    case CompensationStep::Clamp::Zero:
        return wanted + QStringLiteral(", clamped to %1").arg(voltsText(point.bias));
    case CompensationStep::Clamp::None:
        break;
    }
    return QString();
}

} // namespace sweep
