/*
 * Builds the text that reports a calibration run, without printing it or changing the results.
 * resultLine words one temperature by itself, usableScans picks the scans for a fit, and
 * resultsTable and modelText then show what the fit made of them. TemperatureResult::ok() decides
 * throughout whether a temperature counts; it asks for a measured temperature besides the Vbd.
 * Those that fail it still get a row, with dashes and their reason.
 */
#include "calibrationreport.h"

#include "run/owncommandline.h"
#include "vbdreport.h"

#include <QFileInfo>
#include <cmath>

namespace calibrate {

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
QString milli(double volts) { return fixed(iv::toMilli(volts), 1); }
// Zero and above get a plus, as a minus comes with the number: 0.0012 V gives +1.2, -0.0012 V
// gives -1.2.
QString signedMilli(double volts) { return (volts >= 0 ? QStringLiteral("+") : QString()) + milli(volts); }
QString baseName(const std::string &path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

QString flagWords(const iv::IvResult &a)
{
    QStringList words;
    for (const auto &flag : a.flags)
        words << QString::fromStdString(flag);
    return words.join(QStringLiteral(", "));
}

} // namespace

QString resultLine(const TemperatureResult &result)
{
    QString line = fixed(result.setCelsius, 1) + QStringLiteral(" \u00B0C: ");
    const ScanAnalysis &scan = result.scan;
    // Comes ahead of the ok() test, so a scan that gave no Vbd still shows its temperature; a
    // missing deviation reads as 0.00.
    if (scan.temperature)
        line += QStringLiteral("measured %1 \u00B0C \u00B1 %2, ").arg(fixed(*scan.temperature, 2),
                                                                   fixed(scan.temperatureSd.value_or(0.0), 2));
    if (result.ok()) {
        const iv::IvResult &a = scan.analysis;
        const QString sigma = std::isfinite(a.vbdSigma)
                                  ? QStringLiteral("\u03C3 %1 mV").arg(milli(a.vbdSigma))
                                  : QStringLiteral("no \u03C3: ") + QString::fromStdString(a.sigmaProblem);
        line += QStringLiteral("V_LD %1 V (%2, spread %3 mV), ").arg(fixed(a.vbd, 4), sigma, milli(a.vbdSpread));
        line += std::isfinite(a.vbdIld) ? QStringLiteral("V_ILD %1 V").arg(fixed(a.vbdIld, 4))
                                        : QStringLiteral("no V_ILD (%1)").arg(QString::fromStdString(a.ildProblem));
        if (scan.flagged())
            line += QStringLiteral("; flagged: ") + flagWords(a);
    } else {
        line += QStringLiteral("no Vbd: ") + QString::fromStdString(scan.problem);
    }
    // Outside the branch above, so a failed scan also tells its compliance and its file.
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

// Where the scan is among those fitted; -1 when it is not.
int fittedIndex(const GatedFit *gated, const ScanAnalysis &scan)
{
    if (!gated || !gated->fit.ok())
        return -1;
    // gated holds copies of the scans, so the file path identifies one; of two with the same path
    // the first is found.
    for (std::size_t i = 0; i < gated->fitted.size(); ++i)
        if (gated->fitted[i].file == scan.file)
            return int(i);
    return -1;
}

QString resultRow(const TemperatureResult &r, const GatedFit *gated)
{
    const ScanAnalysis &scan = r.scan;
    // The widths follow the header in resultsTable: 7 for set_C, then two spaces each and 10, 4,
    // 9, 8, 9, 9 and 11. Change both together or the columns shift.
    QString row = QStringLiteral("%1").arg(fixed(r.setCelsius, 1), 7);
    row += QStringLiteral("  %1").arg(scan.temperature ? fixed(*scan.temperature, 2) : QStringLiteral("-"), 10);
    row += QStringLiteral("  %1").arg(scan.temperatureSd ? fixed(*scan.temperatureSd, 2) : QStringLiteral("-"), 4);
    if (r.ok()) {
        const iv::IvResult &a = scan.analysis;
        row += QStringLiteral("  %1  %2  %3  %4")
                   .arg(fixed(a.vbd, 4), 9)
                   .arg(std::isfinite(a.vbdSigma) ? milli(a.vbdSigma) : QStringLiteral("no \u03C3"), 8)
                   .arg(milli(a.vbdSpread), 9)
                   .arg(std::isfinite(a.vbdIld) ? fixed(a.vbdIld, 4) : QStringLiteral("-"), 9);
        const int k = fittedIndex(gated, scan);
        // fit.residuals runs parallel to gated->fitted, so one index serves both; the size test
        // covers a fit with fewer residuals than scans.
        const bool hasResidual = k >= 0 && std::size_t(k) < gated->fit.residuals.size();
        row += QStringLiteral("  %1").arg(hasResidual ? signedMilli(gated->fit.residuals[std::size_t(k)])
                                                      : QStringLiteral("-"),
                                          11);
    } else {
        row += QStringLiteral("  %1  %2  %3  %4  %5")
                   .arg(QStringLiteral("-"), 9)
                   .arg(QStringLiteral("-"), 8)
                   .arg(QStringLiteral("-"), 9)
                   .arg(QStringLiteral("-"), 9)
                   .arg(QStringLiteral("-"), 11);
    }
    // File and remarks come last because their length varies and nothing is aligned after them.
    row += QStringLiteral("  ") + (scan.file.empty() ? QStringLiteral("-") : baseName(scan.file));
    if (!r.ok())
        row += QStringLiteral("  (") + QString::fromStdString(scan.problem) + QStringLiteral(")");
    else if (scan.flagged())
        row += QStringLiteral("  (flagged: ") + flagWords(scan.analysis) + QStringLiteral(")");
    // Separate from the else-if above, so a flagged scan without a σ gets both remarks.
    if (r.ok() && !std::isfinite(scan.analysis.vbdSigma))
        row += QStringLiteral("  (no \u03C3: ") + QString::fromStdString(scan.analysis.sigmaProblem)
               + QStringLiteral(")");
    return row;
}

} // namespace

// gated may be null: the residual column then holds dashes only.
QString resultsTable(const std::vector<TemperatureResult> &results, const GatedFit *gated)
{
    QString text = QStringLiteral(
        "\n  set_C  measured_C  sd_C     V_LD_V  sigma_mV  spread_mV    V_ILD_V  residual_mV  file\n");
    for (const auto &r : results)
        text += resultRow(r, gated) + QLatin1Char('\n');
    return text;
}

QString modelText(const GatedFit &gated)
{
    const iv::VbdFit &fit = gated.fit;
    const QString choice = QString::fromStdString(fitChoiceText(gated));
    // The choice lines are given even without a model, since the scans left out can be what the
    // fit lacked.
    if (!fit.ok())
        return QStringLiteral("\n") + choice + QStringLiteral("no model: %1\n").arg(QString::fromStdString(fit.problem));
    // arg() binds to the last literal alone, so a percent sign in a file name within choice is not
    // taken for a placeholder.
    QString text = QStringLiteral("\n") + choice + QStringLiteral("Vbd(T) = Vbd0 + k1\u00B7(T \u2212 T0)%1: %2\n")
                       .arg(fit.quadratic ? QStringLiteral(" + k2\u00B7(T \u2212 T0)\u00B2") : QString(),
                            QString::fromStdString(iv::vbdModelText(fit.model(), fit.sigma())));
    if (!fit.quadratic && !fit.linearWhy.empty())
        text += QString::fromStdString(fit.linearWhy) + QLatin1Char('\n');
    QString residuals;
    for (double r : fit.residuals)
        residuals += (residuals.isEmpty() ? QString() : QStringLiteral(", ")) + signedMilli(r);
    text += QStringLiteral("residuals: %1 mV over %2 temperatures\n").arg(residuals).arg(fit.temperatures);
    text += QString::fromStdString(fitScatterText(fit)) + QLatin1Char('\n');
    // A refused model is still printed in full above, so its numbers can be read next to the
    // reason.
    if (!gated.refused.empty())
        text += QStringLiteral("not a model to use, no calibration written: ") + QString::fromStdString(gated.refused)
                + QLatin1Char('\n');
    return text;
}

QString useItText(const std::string &calibrationPath)
{
    return QStringLiteral("\nuse it:\n  evalkit track --calibration %1 --overvoltage 3\n")
        .arg(QString::fromStdString(shellWords({calibrationPath})));
}

} // namespace calibrate
