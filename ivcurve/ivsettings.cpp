/*
 * Validates the analysis settings and writes them out in two forms: one line of prose for people
 * and name and value pairs for machines. settingsProblem stops at the first setting that fails and
 * returns a sentence with the reason. The other functions do no checking and format whatever they
 * are given. All of them work only on the settings passed in and keep no state between calls.
 */
#include "ivsettings.h"

#include "numbertext.h"

#include <cmath>

namespace iv {

// Later checks lean on earlier ones: the refinement step is compared with a half-width already
// known to be positive, and the shift with a range start already known to be finite.
std::optional<std::string> settingsProblem(const IvSettings &s)
{
    // The finiteness test refuses infinity, which would pass v > 0 alone.
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!positive(s.window) || s.window > 1.0)
        return "the window must be above 0 and at most 1 V, not " + num(s.window) + " V";
    for (const double w : s.spreadWindows)
        if (!positive(w) || w > 1.0)
            return "a spread window must be above 0 and at most 1 V, not " + num(w) + " V";
    if (!std::isfinite(s.floor) || s.floor < 0.0)
        return "the current floor must be at least 0 A, not " + num(s.floor) + " A";
    if (!std::isfinite(s.ammeterZero) || std::abs(s.ammeterZero) > MAX_AMMETER_ZERO)
        return "the ammeter's zero must be a number of at most " + num(MAX_AMMETER_ZERO) + " A either way, not "
               + num(s.ammeterZero) + " A";
    if (s.minPoints < 5)
        return "at least 5 usable points are needed, not " + std::to_string(s.minPoints);
    if (!positive(s.searchAboveFloor) || !std::isfinite(s.minLogDerivative))
        return "the peak's search limits must be finite and above 0";
    // Written as a negated range because comparisons with NaN are false: NaN fails the inner test
    // and is refused, where "s < 0 || s > 1" would let it through. Other checks below use the same
    // form.
    if (!(s.significance >= 0.0 && s.significance <= 1.0))
        return "the peak's significance must be between 0 and 1, not " + num(s.significance);
    if (!positive(s.refineHalfWidth))
        return "the refinement's half-width must be above 0 V";
    // With the default half-width of 0.1 V the largest step is 0.05 V, which still leaves room for
    // five centres across ±0.1 V; a parabola needs at least three.
    if (!positive(s.refineStep) || s.refineStep > s.refineHalfWidth / 2.0)
        return "the refinement's step must be above 0 and at most half its half-width, " + num(s.refineHalfWidth / 2.0)
               + " V, not " + num(s.refineStep) + " V";
    if (!positive(s.plateauSpan))
        return "the plateau's span must be above 0 V";
    // The fitted range may start at V_LD itself but must have a positive length, since a line
    // cannot be fitted over an empty range.
    if (!std::isfinite(s.ildFrom) || !std::isfinite(s.ildTo) || s.ildFrom < 0.0 || s.ildTo <= s.ildFrom)
        return "the inverse log-derivative's range must run upwards from at least 0 V above V_LD, not " + num(s.ildFrom)
               + " to " + num(s.ildTo) + " V";
    // Keeps the range shifted downwards from starting below V_LD: with the defaults, 0.1 V less a
    // shift of 0.1 V starts exactly at it.
    if (!std::isfinite(s.ildShift) || s.ildShift < 0.0 || s.ildShift > s.ildFrom)
        return "the range's shift must be between 0 and the range's start, " + num(s.ildFrom) + " V";
    // Both ends are excluded: at 1 a maximum with no fall beside it would count as a peak, and at
    // 0 LD would have to drop all the way to zero.
    if (!(s.peakDip > 0.0 && s.peakDip < 1.0))
        return "the peak's dip must be between 0 and 1, not " + num(s.peakDip);
    // A local quadratic has three coefficients, so fewer than three points cannot determine it.
    if (s.fullWindowPoints < 3)
        return "a full window holds at least 3 points, not " + std::to_string(s.fullWindowPoints);
    if (!positive(s.outlierSigmas) || !(s.outlierRatio > 1.0) || s.maxOutliers < 0)
        return "the outliers' limits must be above 0 (their ratio above 1)";
    if (!positive(s.leaveOneOutSigmas) || !(s.leaveOneOutMinimum >= 0.0) || !(s.leaveOneOutRefused >= 1.0))
        return "the leave-one-out limits must be above 0 (the refusal at least 1x the limit)";
    if (!(s.missingNearPeak >= 0.0 && s.missingNearPeak <= 1.0))
        return "the share of missing readings near the peak must be between 0 and 1, not " + num(s.missingNearPeak);
    return std::nullopt;
}

// Equal lines do not prove equal settings: minPoints, the slope limits, maxOutliers and some
// others are not in the text. settingsValues has those as well.
std::string settingsText(const IvSettings &s)
{
    std::string spread;
    for (const double w : s.spreadWindows)
        spread += (spread.empty() ? "±" : ", ±") + num(w);
    // The leave-one-out minimum is held in volts and shown in millivolts, so 0.001 reads as 1 mV.
    // zeroText brings its own leading separator, which lets the line end cleanly when there is no
    // offset.
    return "log-derivative peak, window ±" + num(s.window) + " V, floor " + num(s.floor) + " A, peak where I >= "
           + num(s.searchAboveFloor) + "x floor and LD > " + num(s.minLogDerivative) + " /V, at least " + num(s.significance)
           + "x the highest LD there, refined by a parabola through LD every "
           + num(s.refineStep) + " V over ±" + num(s.refineHalfWidth) + " V of its vertex, a plateau over " + num(s.plateauSpan) + " V refused; ILD fit from V_LD+" + num(s.ildFrom) + " to V_LD+" + num(s.ildTo)
           + " V; spread over windows " + spread + " V and the ILD range shifted by ±" + num(s.ildShift)
           + " V; a peak LD rises into and falls from to " + num(s.peakDip) + "x its height; readings " + num(s.outlierSigmas)
           + "x the scatter and " + num(s.outlierRatio) + "x from their neighbours' fit left out; one reading may move V_LD by "
           + num(s.leaveOneOutSigmas) + " sigma or " + num(s.leaveOneOutMinimum * 1e3) + " mV (flagged above, refused above "
           + num(s.leaveOneOutRefused) + "x that)" + zeroText(s.ammeterZero);
}

std::string zeroText(double ammeterZero)
{
    // An exact comparison is enough, since it looks for the untouched default; even a tiny offset
    // that was set is reported.
    if (ammeterZero == 0.0)
        return {};
    return "; the ammeter's zero of " + num(ammeterZero) + " A subtracted from every reading";
}

// Integer settings are converted to double, which holds them exactly. The list is written by hand,
// so a field added to IvSettings appears here only when a pair is added for it.
std::vector<std::pair<std::string, double>> settingsValues(const IvSettings &s)
{
    std::vector<std::pair<std::string, double>> values = {
        {"window_V", s.window},
        {"floor_A", s.floor},
        {"ammeter_zero_A", s.ammeterZero},
        {"min_points", s.minPoints},
        {"search_above_floor", s.searchAboveFloor},
        {"min_log_derivative_per_V", s.minLogDerivative},
        {"significance", s.significance},
        {"refine_half_width_V", s.refineHalfWidth},
        {"refine_step_V", s.refineStep},
        {"plateau_span_V", s.plateauSpan},
        {"ild_from_V", s.ildFrom},
        {"ild_to_V", s.ildTo},
        {"ild_slope_min", s.ildSlopeMin},
        {"ild_slope_max", s.ildSlopeMax},
        {"ild_agreement_V", s.ildAgreement},
        {"ild_shift_V", s.ildShift},
        {"peak_dip", s.peakDip},
        {"min_rank_correlation", s.minRankCorrelation},
        {"full_window_points", s.fullWindowPoints},
        {"outlier_sigmas", s.outlierSigmas},
        {"outlier_ratio", s.outlierRatio},
        {"max_outliers", s.maxOutliers},
        {"leave_one_out_sigmas", s.leaveOneOutSigmas},
        {"leave_one_out_min_V", s.leaveOneOutMinimum},
        {"leave_one_out_refused", s.leaveOneOutRefused},
        {"missing_near_peak", s.missingNearPeak},
        {"peak_temperature_move_K", s.peakTemperatureMove},
    };
    // Appended separately because the number of windows varies. Names count from 1, so the
    // defaults give spread_window_1_V = 0.03 and spread_window_2_V = 0.1, and reordering the
    // windows changes which name holds which value.
    for (std::size_t i = 0; i < s.spreadWindows.size(); ++i)
        values.emplace_back("spread_window_" + std::to_string(i + 1) + "_V", s.spreadWindows[i]);
    return values;
}

} // namespace iv
