/*
 * Turns raw points into a bias-sorted curve with its logarithms, and words the sentences about
 * readings left out. usableCurve refuses non-finite values and repeated biases, then sends each
 * reading down one of three paths: overflow, at or below the floor, or usable. Failure is reported
 * in the problem string, so callers must test that before relying on the vectors. voltsText feeds
 * readingName, which feeds leftOutSentence, while leftOutText words the counts usableCurve
 * gathers.
 */
#include "ivpoints.h"

#include "numbertext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace iv {

std::string voltsText(double volts)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.4f", volts);
    std::string s = text;
    const std::size_t dot = s.find('.');
    // Stops once two decimals remain: "25.5000" becomes "25.50" and "25.1250" becomes "25.125".
    // Text without a dot, such as "inf", is left whole.
    while (dot != std::string::npos && s.size() > dot + 3 && s.back() == '0')
        s.pop_back();
    return s;
}

std::string readingName(double bias, int row, int point)
{
    return voltsText(bias) + " V ("
           + (row > 0 ? "row " + std::to_string(row) : "point " + std::to_string(point)) + ")";
}

std::string leftOutSentence(const std::vector<LeftOutReading> &readings, LeftOutKind kind)
{
    static constexpr int SHOWN = 5;
    int count = 0;
    std::string where;
    for (const LeftOutReading &r : readings) {
        if (r.kind != kind)
            continue;
        // Counting continues after the list is full, so seven readings of a kind name five and end
        // with "and 2 more".
        if (count < SHOWN)
            where += (count ? ", " : "") + readingName(r.bias, r.row, r.point)
                     + (kind == LeftOutKind::Outlier && std::isfinite(r.factor) ? " " + num(r.factor, 3) + "x" : "");
        ++count;
    }
    if (count == 0)
        return {};
    if (count > SHOWN)
        where += " and " + std::to_string(count - SHOWN) + " more";
    const bool one = count == 1;
    std::string what;
    switch (kind) {
    case LeftOutKind::Overflow: what = one ? " overflow reading at " : " overflow readings at "; break;
    case LeftOutKind::NotANumber: what = one ? " reading that is not a number at " : " readings that are not numbers at "; break;
    case LeftOutKind::Empty: what = one ? " empty reading at " : " empty readings at "; break;
    case LeftOutKind::Outlier:
        what = one ? " reading far from its neighbours' fit at " : " readings far from their neighbours' fit at ";
        break;
    }
    return std::to_string(count) + what + where + " left out";
}

// Expects belowFloor above 0, as usableCurve ensures; with nothing left out the sentence would
// begin at its colon.
std::string leftOutText(const UsableCurve &curve, double floor)
{
    // notPositive is a subset of belowFloor, so 42 below the floor with 12 not positive leaves 30
    // that are positive but too low.
    const int low = curve.belowFloor - curve.notPositive;
    std::string text;
    if (curve.notPositive > 0)
        text = std::to_string(curve.notPositive) + " negative or zero";
    if (low > 0)
        text += (text.empty() ? std::to_string(low) : " and " + std::to_string(low) + " more")
                + " at or below the floor of " + num(floor) + " A";
    if (low == 0)
        return text + ": a dark current is positive; is the ammeter's sign reversed, or its offset larger than the "
                      "current?";
    return text + ": a disconnected SiPM, or an ammeter on too coarse a range?";
}

UsableCurve usableCurve(const std::vector<IvPoint> &points, double floor, int minPoints, double ammeterZero)
{
    UsableCurve curve;
    curve.given = int(points.size());
    // Must come before the sort: a NaN bias compares false with everything, which breaks the
    // ordering std::stable_sort requires.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i].bias)) {
            curve.problem = "the bias of point " + std::to_string(i + 1) + " is not a number";
            return curve;
        }
        if (!std::isfinite(points[i].current)) {
            curve.problem = "the current at " + num(points[i].bias) + " V is not a finite number";
            return curve;
        }
    }
    // Indices are sorted rather than points, so source and the messages can still refer to the
    // order given. Stability keeps repeated biases in that order too.
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&points](std::size_t a, std::size_t b) { return points[a].bias < points[b].bias; });
    for (std::size_t k = 1; k < order.size(); ++k)
        if (points[order[k]].bias == points[order[k - 1]].bias) {
            curve.problem = "the bias " + num(points[order[k]].bias) + " V appears more than once (points "
                            + std::to_string(order[k - 1] + 1) + " and " + std::to_string(order[k] + 1)
                            + "): a curve with repeated biases has no single slope there";
            return curve;
        }
    for (const std::size_t i : order) {
        const IvPoint &p = points[i];
        // Tested on the raw reading, before the ammeter's zero is subtracted, because an overflow
        // value is not a measured current.
        if (p.current >= OVERFLOW_CURRENT) {
            curve.missing.push_back({p.bias, p.row, LeftOutKind::Overflow, std::numeric_limits<double>::quiet_NaN(), int(i) + 1});
            continue;
        }
        const double current = p.current - ammeterZero;
        // The second test keeps zero and negative values away from std::log even if a caller
        // passes a negative floor.
        if (current <= floor || current <= 0.0) {
            ++curve.belowFloor;
            curve.belowFloorBias.push_back(p.bias);
            if (current <= 0.0)
                ++curve.notPositive;
            continue;
        }
        curve.bias.push_back(p.bias);
        curve.current.push_back(current);
        curve.logCurrent.push_back(std::log(current));
        curve.source.push_back(int(i));
    }
    const int usable = int(curve.bias.size());
    // The vectors stay filled here, unlike after the earlier returns, so a non-empty problem does
    // not imply an empty curve.
    if (usable < minPoints) {
        curve.problem = "only " + std::to_string(usable) + " usable point" + (usable == 1 ? "" : "s") + " of "
                        + std::to_string(curve.given);
        if (curve.belowFloor > 0)
            curve.problem += " (" + leftOutText(curve, floor) + ")";
        curve.problem += "; at least " + std::to_string(minPoints) + " are needed";
    }
    return curve;
}

} // namespace iv
