#include "calibrationreport.h"

#include "run/owncommandline.h"
#include "vbdreport.h"

#include <QFileInfo>
#include <cmath>

namespace calibrate {

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString signedMilli(double volts) { return (volts >= 0 ? QStringLiteral("+") : QString()) + fixed(volts * 1000, 1); }
QString baseName(const std::string &path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

} // namespace

std::optional<std::pair<double, double>> meanAndSd(const std::vector<double> &values)
{
    if (values.empty())
        return std::nullopt;
    double sum = 0.0;
    for (double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    double squares = 0.0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    const double sd = values.size() > 1 ? std::sqrt(squares / double(values.size() - 1)) : 0.0;
    return std::make_pair(mean, sd);
}

QString resultLine(const TemperatureResult &result)
{
    QString line = fixed(result.setCelsius, 1) + QStringLiteral(" \u00B0C: ");
    if (result.measuredCelsius)
        line += QStringLiteral("measured %1 \u00B0C \u00B1 %2, ").arg(fixed(*result.measuredCelsius, 2),
                                                                   fixed(result.measuredSd.value_or(0.0), 2));
    if (result.ok()) {
        const iv::IvResult &a = *result.analysis;
        line += QStringLiteral("V_LD %1 V (\u03C3 %2 mV, spread %3 mV), ")
                    .arg(fixed(a.vbd, 4), fixed(a.weightSigma() * 1000, 1), fixed(a.vbdSpread * 1000, 1));
        line += std::isfinite(a.vbdIld) ? QStringLiteral("V_ILD %1 V").arg(fixed(a.vbdIld, 4))
                                        : QStringLiteral("no V_ILD (%1)").arg(QString::fromStdString(a.ildProblem));
    } else {
        line += QStringLiteral("no Vbd: ") + result.problem;
    }
    if (!result.compliance.isEmpty())
        line += QStringLiteral("; scan ended by --max-current: ") + result.compliance;
    if (!result.file.empty())
        line += QStringLiteral(" (") + baseName(result.file) + QStringLiteral(")");
    return line;
}

std::vector<iv::VbdPoint> fitPoints(const std::vector<TemperatureResult> &results)
{
    std::vector<iv::VbdPoint> points;
    for (const auto &result : results)
        if (result.ok())
            points.push_back({*result.measuredCelsius, result.analysis->vbd, result.analysis->weightSigma()});
    return points;
}

QString summaryText(const std::vector<TemperatureResult> &results, const iv::VbdFit *fit,
                    const std::string &calibrationPath)
{
    QString text = QStringLiteral(
        "\n  set_C  measured_C  sd_C     V_LD_V  sigma_mV  spread_mV    V_ILD_V  residual_mV  file\n");
    std::size_t fitted = 0;
    for (const auto &r : results) {
        QString row = QStringLiteral("%1").arg(fixed(r.setCelsius, 1), 7);
        row += QStringLiteral("  %1").arg(r.measuredCelsius ? fixed(*r.measuredCelsius, 2) : QStringLiteral("-"), 10);
        row += QStringLiteral("  %1").arg(r.measuredSd ? fixed(*r.measuredSd, 2) : QStringLiteral("-"), 4);
        if (r.ok()) {
            const iv::IvResult &a = *r.analysis;
            row += QStringLiteral("  %1  %2  %3  %4")
                       .arg(fixed(a.vbd, 4), 9)
                       .arg(fixed(a.weightSigma() * 1000, 1), 8)
                       .arg(fixed(a.vbdSpread * 1000, 1), 9)
                       .arg(std::isfinite(a.vbdIld) ? fixed(a.vbdIld, 4) : QStringLiteral("-"), 9);
            const bool hasResidual = fit && fit->ok() && fitted < fit->residuals.size();
            row += QStringLiteral("  %1").arg(hasResidual ? signedMilli(fit->residuals[fitted]) : QStringLiteral("-"), 11);
            ++fitted;
        } else {
            row += QStringLiteral("  %1  %2  %3  %4  %5")
                       .arg(QStringLiteral("-"), 9)
                       .arg(QStringLiteral("-"), 8)
                       .arg(QStringLiteral("-"), 9)
                       .arg(QStringLiteral("-"), 9)
                       .arg(QStringLiteral("-"), 11);
        }
        row += QStringLiteral("  ") + (r.file.empty() ? QStringLiteral("-") : baseName(r.file));
        if (!r.ok())
            row += QStringLiteral("  (") + r.problem + QStringLiteral(")");
        text += row + QLatin1Char('\n');
    }
    if (!fit)
        return text;
    if (!fit->ok()) {
        text += QStringLiteral("\nno model: %1\n").arg(QString::fromStdString(fit->problem));
        return text;
    }
    text += QStringLiteral("\nVbd(T) = %1 V \u00B1 %2 + (%3 \u00B1 %4) mV/K \u00B7 (T \u2212 %5 \u00B0C)")
                .arg(fixed(fit->vbd0, 4), fixed(fit->vbd0Sigma, 4), fixed(fit->k1 * 1000, 2),
                     fixed(fit->k1Sigma * 1000, 2), fixed(fit->t0, 2));
    if (fit->quadratic)
        text += QStringLiteral(" + (%1 \u00B1 %2) mV/K\u00B2 \u00B7 (T \u2212 %3 \u00B0C)\u00B2")
                    .arg(fixed(fit->k2 * 1000, 3), fixed(fit->k2Sigma * 1000, 3), fixed(fit->t0, 2));
    text += QLatin1Char('\n');
    if (!fit->quadratic && !fit->linearWhy.empty())
        text += QString::fromStdString(fit->linearWhy) + QLatin1Char('\n');
    QString residuals;
    for (double r : fit->residuals)
        residuals += (residuals.isEmpty() ? QString() : QStringLiteral(", ")) + signedMilli(r);
    text += QStringLiteral("residuals: %1 mV over %2 temperatures\n").arg(residuals).arg(fit->temperatures);
    text += QString::fromStdString(fitScatterText(*fit)) + QLatin1Char('\n');
    text += QStringLiteral("\nuse it:\n  evalkit track --calibration %1 --overvoltage 3\n")
                .arg(QString::fromStdString(shellWords({calibrationPath})));
    return text;
}

} // namespace calibrate
