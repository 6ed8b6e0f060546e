/*
 * Chooses which scans enter the Vbd(T) fit, runs the fit and judges the model. gatedFit sorts the
 * scans, passes their points to the fit and keeps the verdict of fitGateProblem in refused;
 * fitChoiceText turns the notes made while sorting into lines for a report.
 */
#include "fitgate.h"

#include "ivcurve/numbertext.h"

#include <cmath>
#include <cstdio>

namespace {

std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string flagWords(const iv::IvResult &a)
{
    std::string words;
    for (const auto &flag : a.flags)
        words += (words.empty() ? "" : ", ") + flag;
    return words;
}

} // namespace

GatedFit gatedFit(const std::vector<ScanAnalysis> &scans, const iv::VbdFitSettings &settings, bool acceptFlagged)
{
    GatedFit gated;
    std::vector<iv::VbdPoint> points;
    for (const auto &scan : scans) {
        // Dropped without a line in leftOut, which is for scans that do have a value.
        if (!scan.ok())
            continue;
        if (!scan.temperature) {
            gated.leftOut.push_back(scan.file + ": no temp_C column with numbers, left out of the fit");
            continue;
        }
        if (scan.flagged()) {
            if (!acceptFlagged) {
                gated.leftOut.push_back(scan.file + ": flagged (" + flagWords(scan.analysis)
                                        + "), left out of the fit (--accept-flagged fits it)");
                continue;
            }
            gated.accepted.push_back(scan.file + ": flagged (" + flagWords(scan.analysis)
                                     + "), fitted as --accept-flagged asks");
        }
        // Both lists grow together, so residual k of the fit belongs to fitted[k]; the reports
        // rely on that.
        gated.fitted.push_back(scan);
        points.push_back({*scan.temperature, scan.analysis.vbd, scan.analysis.weightSigma()});
    }
    gated.fit = iv::fitVbdVsTemperature(points, settings);
    gated.refused = fitGateProblem(gated.fit);
    return gated;
}

std::string fitGateProblem(const iv::VbdFit &fit)
{
    using namespace fitgate;
    if (!fit.ok())
        return fit.problem;
    if (fit.temperatures < fit.settings.minTemperatures)
        return "only " + std::to_string(fit.temperatures) + " temperatures, at least "
               + std::to_string(fit.settings.minTemperatures) + " are needed";
    std::string why;
    // Reasons from here on are collected, so one message can carry several, joined by semicolons.
    const auto add = [&why](const std::string &reason) { why += (why.empty() ? "" : "; ") + reason; };
    // With no degree of freedom left the scatter cannot be judged, and 0.0 lets the fit pass this
    // test.
    const double reduced = fit.dof > 0 ? fit.chi2 / fit.dof : 0.0;
    if (reduced > MAX_REDUCED_CHI2)
        add("χ²/dof " + iv::num(reduced, 3) + " is above " + iv::num(MAX_REDUCED_CHI2)
               + ": the points scatter about the model far beyond their σ (a bad point, or a scan whose "
                 "temperature is not the SiPM's?); see the residuals");
    const double k1 = iv::toMilli(fit.k1), k1Sigma = iv::toMilli(fit.k1Sigma);
    if (!K1_MV_PER_K.contains(k1))
        add("k1 " + iv::num(k1, 4) + " mV/K is outside " + iv::num(K1_MV_PER_K.min) + " to "
               + iv::num(K1_MV_PER_K.max) + " mV/K, what the profile's readers take: no SiPM has it");
    // A negated <= so that a NaN σ is refused as well. With k1 at 20 mV/K the limit is 4: a σ of 3
    // passes, 5 does not.
    if (!(k1Sigma <= MAX_K1_SIGMA_SHARE * std::abs(k1)))
        add("σ(k1) " + fixed(k1Sigma, 2) + " mV/K is above a fifth of k1 (" + fixed(k1, 2)
               + " mV/K): the slope is not measured (temperatures too close together, or scans too noisy?)");
    return why;
}

std::string fitChoiceText(const GatedFit &gated)
{
    std::string out;
    for (const auto &line : gated.leftOut)
        out += line + '\n';
    for (const auto &line : gated.accepted)
        out += line + '\n';
    return out;
}
