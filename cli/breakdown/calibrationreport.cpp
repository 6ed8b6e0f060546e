#include "calibrationreport.h"

#include "run/owncommandline.h"
#include "vbdreport.h"

#include <QFileInfo>
#include <cmath>

namespace calibrate {

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString milli(double volts) { return fixed(iv::toMilli(volts), 1); }
QString signedMilli(double volts) { return (volts >= 0 ? QStringLiteral("+") : QString()) + milli(volts); }
QString baseName(const std::string &path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

} // namespace

QString resultLine(const TemperatureResult &result)
{
    QString line = fixed(result.setCelsius, 1) + QStringLiteral(" \u00B0C: ");
    const ScanAnalysis &scan = result.scan;
    if (scan.temperature)
        line += QStringLiteral("measured %1 \u00B0C \u00B1 %2, ").arg(fixed(*scan.temperature, 2),
                                                                   fixed(scan.temperatureSd.value_or(0.0), 2));
    if (result.ok()) {
        const iv::IvResult &a = scan.analysis;
        line += QStringLiteral("V_LD %1 V (\u03C3 %2 mV, spread %3 mV), ")
                    .arg(fixed(a.vbd, 4), milli(a.weightSigma()), milli(a.vbdSpread));
        line += std::isfinite(a.vbdIld) ? QStringLiteral("V_ILD %1 V").arg(fixed(a.vbdIld, 4))
                                        : QStringLiteral("no V_ILD (%1)").arg(QString::fromStdString(a.ildProblem));
    } else {
        line += QStringLiteral("no Vbd: ") + QString::fromStdString(scan.problem);
    }
    if (!result.compliance.isEmpty())
        line += QStringLiteral("; scan ended by --max-current: ") + result.compliance;
    if (!scan.file.empty())
        line += QStringLiteral(" (") + baseName(scan.file) + QStringLiteral(")");
    return line;
}

std::vector<ScanAnalysis> usableScans(const std::vector<TemperatureResult> &results)
{
    std::vector<ScanAnalysis> scans;
    for (const auto &result : results)
        if (result.ok())
            scans.push_back(result.scan);
    return scans;
}

namespace {

QString resultRow(const TemperatureResult &r, const iv::VbdFit *fit, std::size_t &fitted)
{
    const ScanAnalysis &scan = r.scan;
    QString row = QStringLiteral("%1").arg(fixed(r.setCelsius, 1), 7);
    row += QStringLiteral("  %1").arg(scan.temperature ? fixed(*scan.temperature, 2) : QStringLiteral("-"), 10);
    row += QStringLiteral("  %1").arg(scan.temperatureSd ? fixed(*scan.temperatureSd, 2) : QStringLiteral("-"), 4);
    if (r.ok()) {
        const iv::IvResult &a = scan.analysis;
        row += QStringLiteral("  %1  %2  %3  %4")
                   .arg(fixed(a.vbd, 4), 9)
                   .arg(milli(a.weightSigma()), 8)
                   .arg(milli(a.vbdSpread), 9)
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
    row += QStringLiteral("  ") + (scan.file.empty() ? QStringLiteral("-") : baseName(scan.file));
    if (!r.ok())
        row += QStringLiteral("  (") + QString::fromStdString(scan.problem) + QStringLiteral(")");
    return row;
}

} // namespace

QString resultsTable(const std::vector<TemperatureResult> &results, const iv::VbdFit *fit)
{
    QString text = QStringLiteral(
        "\n  set_C  measured_C  sd_C     V_LD_V  sigma_mV  spread_mV    V_ILD_V  residual_mV  file\n");
    std::size_t fitted = 0;
    for (const auto &r : results)
        text += resultRow(r, fit, fitted) + QLatin1Char('\n');
    return text;
}

QString modelText(const iv::VbdFit &fit)
{
    if (!fit.ok())
        return QStringLiteral("\nno model: %1\n").arg(QString::fromStdString(fit.problem));
    QString text = QStringLiteral("\nVbd(T) = Vbd0 + k1\u00B7(T \u2212 T0)%1: %2\n")
                       .arg(fit.quadratic ? QStringLiteral(" + k2\u00B7(T \u2212 T0)\u00B2") : QString(),
                            QString::fromStdString(iv::vbdModelText(fit.model(), fit.sigma())));
    if (!fit.quadratic && !fit.linearWhy.empty())
        text += QString::fromStdString(fit.linearWhy) + QLatin1Char('\n');
    QString residuals;
    for (double r : fit.residuals)
        residuals += (residuals.isEmpty() ? QString() : QStringLiteral(", ")) + signedMilli(r);
    text += QStringLiteral("residuals: %1 mV over %2 temperatures\n").arg(residuals).arg(fit.temperatures);
    text += QString::fromStdString(fitScatterText(fit)) + QLatin1Char('\n');
    return text;
}

QString useItText(const std::string &calibrationPath)
{
    return QStringLiteral("\nuse it:\n  evalkit track --calibration %1 --overvoltage 3\n")
        .arg(QString::fromStdString(shellWords({calibrationPath})));
}

} // namespace calibrate
