/*
 * Collects the readings that stay below zero once the known ammeter zero is subtracted, and
 * condenses them into an offset, a count and the highest bias concerned. shownOffsetProblem turns
 * that result, with the shift it causes, into the refusal text.
 */
#include "shownoffset.h"

#include "numbertext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iv {

std::optional<ShownOffset> shownOffset(const std::vector<IvPoint> &points, double ammeterZero)
{
    std::vector<double> negative;
    ShownOffset shown;
    shown.highestBias = -std::numeric_limits<double>::infinity();
    for (const IvPoint &p : points) {
        const double current = p.current - ammeterZero;
        // The overflow test uses the raw reading, before ammeterZero changes it, while the sign
        // test uses the corrected one.
        if (std::isfinite(current) && p.current < OVERFLOW_CURRENT && current < 0.0) {
            negative.push_back(current);
            shown.highestBias = std::max(shown.highestBias, p.bias);
        }
    }
    if (int(negative.size()) < SHOWN_OFFSET_READINGS)
        return std::nullopt;
    // The size check above keeps this iterator in range. Of −9, −3, −2 and −1 pA the third lowest,
    // −2 pA, is taken, so a lone glitch at −9 does not set the offset.
    auto third = negative.begin() + (SHOWN_OFFSET_READINGS - 1);
    std::nth_element(negative.begin(), third, negative.end());
    shown.amperes = *third;
    shown.readings = int(negative.size());
    return shown;
}

std::string shownOffsetProblem(const ShownOffset &shown, double movedV, double allowedV)
{
    const std::string moved = std::isfinite(movedV)
                                  ? "moves V_LD by " + num(movedV * 1e3, 3) + " mV, more than the " + num(allowedV * 1e3, 2)
                                        + " mV allowed (3 σ, at least 1 mV)"
                                  : "leaves no V_LD";
    return std::to_string(shown.readings) + " readings are negative (up to " + voltsText(shown.highestBias) + " V, "
           + std::to_string(SHOWN_OFFSET_READINGS) + " of them at or below " + num(shown.amperes, 3)
           + " A): a dark current is positive, so the ammeter reads at least that low, and correcting every reading "
             "by that least offset " + moved + "; give the ammeter's zero, its reading with the bias off (--zero)";
}

} // namespace iv
