/*
 * Picks the reading where d ln I/dV (LD) has its breakdown peak, or words why none can be named.
 * choosePeak runs search over the readings whose current reaches a threshold; search takes the
 * local maxima from the lowest bias up and has judged test each for a fall on both sides and
 * enough scan around it. When none passes, choosePeak goes through the possible reasons in a fixed
 * order, and failureText explains the highest candidate that failed. fallingStartProblem is a
 * separate check, made on a peak already chosen.
 */
#include "peaksearch.h"

#include "numbertext.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace iv {
namespace {

// EndsTooSoon and StartsTooClose mean too little scan beyond the maximum or before it; the other
// two failures mean LD does not fall away on one of its sides.
enum class Failure { None, NothingRisesInto, StillRising, EndsTooSoon, StartsTooClose };

// An index of -1 stands for no candidate, which is how choosePeak tells whether a search found
// anything.
struct Candidate {
    int index = -1;
    Failure failure = Failure::None;
};

// For each point, whether its finite LD is the largest of the finite LD
// within ±halfWidth (and beside its next points either side, when the
// half-width is narrower than the steps): a sliding maximum, O(n).
std::vector<char> localMaxima(const std::vector<double> &bias, const std::vector<double> &ld, double halfWidth)
{
    const int n = int(bias.size());
    std::vector<char> maximum(n, 0);
    std::deque<int> best;
    int last = 0;
    // A point without LD ranks below every finite one, so it can stay in the queue without hiding
    // a real maximum.
    const auto value = [&ld](int i) { return std::isfinite(ld[i]) ? ld[i] : -HUGE_VAL; };
    const double reach = halfWidth + 1e-12;
    for (int i = 0; i < n; ++i) {
        // The next point is taken even when it lies beyond reach. This also puts an index of at
        // least i at the queue's back, so the queue cannot run empty in the loop that drops its
        // front.
        while (last < n && (bias[last] - bias[i] <= reach || last <= i + 1)) {
            while (!best.empty() && value(best.back()) <= value(last))
                best.pop_back();
            best.push_back(last++);
        }
        // The point just before i is kept however far away it is, so with 0.1 V steps and a
        // half-width of 0.05 V a point still has to match both its neighbours.
        while (bias[i] - bias[best.front()] > reach && best.front() < i - 1)
            best.pop_front();
        // Equal values all count: in 1, 3, 3, 1 both threes are marked, and a flat top is not
        // lost.
        maximum[i] = std::isfinite(ld[i]) && value(best.front()) <= ld[i];
    }
    return maximum;
}

// What a walk away from a maximum meets first.
enum class Side { Falls, Higher, Ends };

// Going from i by step (−1 or +1) over the finite LD (a gap where a reading
// was left out has none): whether LD falls to at most dip × ld[i] first,
// passes ld[i] first, or the scan ends first.
Side sideOf(const std::vector<double> &ld, int i, int step, double dip)
{
    // A value equal to ld[i], or only a little under it, decides nothing and the walk goes on.
    // With a dip of 0.8 and ld[i] at 5, it stops at 4 or less, or at anything above 5.
    for (int j = i + step; j >= 0 && j < int(ld.size()); j += step) {
        if (!std::isfinite(ld[j]))
            continue;
        if (ld[j] > ld[i])
            return Side::Higher;
        if (ld[j] <= dip * ld[i])
            return Side::Falls;
    }
    return Side::Ends;
}

bool anyFiniteAfter(const std::vector<double> &ld, int i)
{
    return std::any_of(ld.begin() + i + 1, ld.end(), [](double v) { return std::isfinite(v); });
}

Candidate judged(const UsableCurve &c, const std::vector<double> &ld, int i, double window, const IvSettings &s)
{
    Candidate k{i, Failure::None};
    // The refinement may move the centre by refineHalfWidth, and a fit there needs a whole window
    // inside the scan. With 0.5 V and 0.3 V that makes 0.8 V on each side; the factor forgives
    // rounding when the distance is exactly that.
    const double reach = (s.refineHalfWidth + window) * (1.0 - 1e-9);
    const Side below = sideOf(ld, i, -1, s.peakDip), above = sideOf(ld, i, +1, s.peakDip);
    // The order of the tests decides which reason is told: the low side comes first, and the
    // distances to the scan's ends count only once LD falls on both sides.
    if (below != Side::Falls)
        k.failure = Failure::NothingRisesInto;
    else if (above == Side::Ends)
        k.failure = anyFiniteAfter(ld, i) ? Failure::EndsTooSoon : Failure::StillRising;
    else if (above == Side::Higher)
        k.failure = Failure::StillRising;
    else if (c.bias.back() - c.bias[i] < reach)
        k.failure = Failure::EndsTooSoon;
    else if (c.bias[i] - c.bias.front() < reach)
        k.failure = Failure::StartsTooClose;
    return k;
}

// Every candidate from the lowest bias up: the first that is a peak, or
// the highest of those that are not (the one whose failure is told).
struct Search {
    Candidate peak;
    Candidate highestFailed;
    bool anySearched = false, anySteep = false;
    double highest = -1.0;
};

Search search(const UsableCurve &c, const std::vector<double> &ld, double window, const IvSettings &s,
              double searchCurrent)
{
    const int n = int(c.bias.size());
    Search found;
    const auto searched = [&](int i) { return c.current[i] >= searchCurrent && std::isfinite(ld[i]); };
    // The highest LD has to be known over all the searched points before the significance test
    // below can be applied to the first maximum.
    for (int i = 0; i < n; ++i)
        if (searched(i)) {
            found.anySearched = true;
            found.highest = std::max(found.highest, ld[i]);
        }
    // Taken over the whole curve, so a searched point next to a higher one below the threshold is
    // no maximum.
    const std::vector<char> maximum = localMaxima(c.bias, ld, s.refineHalfWidth);
    for (int i = 0; i < n; ++i) {
        if (!searched(i) || !maximum[i] || !(ld[i] > s.minLogDerivative))
            continue;
        found.anySteep = true;
        // With a significance of 0.5 and a highest LD of 8, maxima under 4 are passed over, and
        // they are not kept as failed candidates either.
        if (ld[i] < s.significance * found.highest)
            continue;
        const Candidate k = judged(c, ld, i, window, s);
        // The first to pass wins, even if a higher maximum follows at a larger bias.
        if (k.failure == Failure::None) {
            found.peak = k;
            return found;
        }
        if (found.highestFailed.index < 0 || ld[i] > ld[found.highestFailed.index])
            found.highestFailed = k;
    }
    // A steep point need not be a local maximum, for instance on a slope that peaks below the
    // threshold. Without this pass choosePeak would report such a scan as never steep.
    for (int i = 0; i < n && !found.anySteep; ++i)
        found.anySteep = searched(i) && ld[i] > s.minLogDerivative;
    return found;
}

// LD's lowest and highest over the points searched.
std::pair<double, double> ldRange(const UsableCurve &c, const std::vector<double> &ld, double searchCurrent)
{
    // With no point to count these come back as they are, low above high; choosePeak asks only
    // after a search has found at least one.
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (std::size_t i = 0; i < ld.size(); ++i)
        if (std::isfinite(ld[i]) && c.current[i] >= searchCurrent) {
            low = std::min(low, ld[i]);
            high = std::max(high, ld[i]);
        }
    return {low, high};
}

// The median of the lowest tenth of the currents (at least three): what the
// scan itself reads at its lowest.
double lowestReadings(const UsableCurve &c)
{
    std::vector<double> sorted = c.current;
    std::sort(sorted.begin(), sorted.end());
    // 50 readings give the median of the lowest 5, and 12 readings that of the lowest 3. The curve
    // must not be empty.
    const std::size_t count = std::min(sorted.size(), std::max<std::size_t>(3, sorted.size() / 10));
    return sorted[count / 2];
}

std::string failureText(const UsableCurve &c, const std::vector<double> &ld, const Candidate &k, double window,
                        const IvSettings &s)
{
    const int i = k.index;
    const std::string where = num(ld[i], 3) + " /V at " + voltsText(c.bias[i]) + " V";
    const double reach = s.refineHalfWidth + window;
    switch (k.failure) {
    case Failure::NothingRisesInto: {
        // Readings at or below the floor all below the first used: the
        // peak may lie under the floor (a cold SiPM), not behind an offset.
        const int under = int(std::count_if(c.belowFloorBias.begin(), c.belowFloorBias.end(),
                                             [&c](double v) { return v < c.bias.front(); }));
        // Many negative or zero readings point to an offset instead of a floor set too high. The
        // halving is in integers: of 3 readings under the floor none may be nonpositive, of 7 at
        // most 2.
        if (under >= 3 && c.notPositive < under / 2)
            return "the current is at or below the floor of " + num(s.floor) + " A up to "
                   + voltsText(c.bias.front()) + " V (" + std::to_string(under)
                   + " readings), and d ln I/dV falls from the first readings above it (" + where
                   + "): the peak lies under the floor; if the ammeter reads lower currents, give a lower floor "
                     "(--floor)";
        return "d ln I/dV falls from the scan's low end, with no peak it rises into (its highest searched, " + where
               + "): as from an ammeter's offset, which takes the low currents towards zero"
               + (c.notPositive > 0 ? " (" + std::to_string(c.notPositive) + " readings are negative or zero)"
                                    : std::string())
               + "; give the ammeter's zero, its reading with the bias off (--zero)";
    }
    case Failure::StillRising:
        return "no peak of d ln I/dV: it is still rising at the end of the scan (" + num(c.bias.back())
               + " V), so the breakdown is not inside it";
    case Failure::EndsTooSoon:
        return "the scan ends " + num(c.bias.back() - c.bias[i], 3) + " V above the maximum of d ln I/dV (" + where
               + "): too soon after the peak to tell it falls, it needs at least " + num(reach, 3)
               + " V beyond it (the ±" + num(s.refineHalfWidth) + " V refinement and the ±" + num(window)
               + " V window); extend the scan";
    case Failure::StartsTooClose:
        return "the scan starts only " + num(c.bias[i] - c.bias.front(), 3)
               + " V below the maximum of d ln I/dV (" + where + "), it needs at least " + num(reach, 3)
               + " V before it; start the scan lower";
    // search records only candidates that failed, so this case is there for completeness and
    // yields an empty text.
    case Failure::None:
        break;
    }
    return {};
}

} // namespace

// Returns an empty string when the start looks normal or cannot be judged. peak must be a valid
// index into ld with a finite value.
std::string fallingStartProblem(const UsableCurve &c, const std::vector<double> &ld, int peak, double ldNoise)
{
    // LD from the scan's start: its first three values against the median
    // of those that follow below the knee (under half the peak's height). A
    // median, not the lowest: the lowest of many noisy values lies well
    // below them all.
    std::vector<double> finite;
    for (int i = 0; i < peak; ++i)
        if (std::isfinite(ld[i]))
            finite.push_back(ld[i]);
    // Three values for the head and at least three for the rest; fewer cannot show a fall.
    if (finite.size() < 6 || !std::isfinite(ldNoise))
        return {};
    const double head = (finite[0] + finite[1] + finite[2]) / 3.0;
    std::vector<double> rest;
    // Stops at the first value that reaches half the peak's height, so a later dip on the way up
    // does not enter the median.
    for (std::size_t k = 3; k < finite.size() && finite[k] < 0.5 * ld[peak]; ++k)
        rest.push_back(finite[k]);
    if (rest.size() < 3)
        return {};
    auto middle = rest.begin() + std::ptrdiff_t(rest.size() / 2);
    std::nth_element(rest.begin(), middle, rest.end());
    const double valley = *middle;
    // Both conditions must hold. With a peak of 10, a noise of 0.1, a head of 2 and a valley of 1,
    // the fall of 1 exceeds 0.6 and the head exceeds 1, so it is reported; a head of 0.9 would be
    // too small beside the peak.
    if (!(head - valley > 6.0 * ldNoise && head > 0.1 * ld[peak]))
        return {};
    const int first = int(std::find_if(ld.begin(), ld.end(), [](double v) { return std::isfinite(v); }) - ld.begin());
    return "d ln I/dV falls from " + num(head, 3) + " /V at the scan's start (" + voltsText(c.bias[std::size_t(first)])
           + " V) to " + num(valley, 3) + " /V below the knee before it rises to its peak (" + num(ld[peak], 3)
           + " /V at " + voltsText(c.bias[peak])
           + " V): a falling LD, the current going towards zero at the low end as from an ammeter's offset, which "
             "moves the peak down; give the ammeter's zero, its reading with the bias off (--zero), and analyse again";
}

// The median is hardly moved by a few gaps where readings were left out. The biases must be
// increasing; a single point has no step and gives 0, which pointsPerWindow turns into 0 points.
double medianStep(const std::vector<double> &bias)
{
    if (bias.size() < 2)
        return 0.0;
    std::vector<double> steps;
    steps.reserve(bias.size() - 1);
    for (std::size_t i = 1; i < bias.size(); ++i)
        steps.push_back(bias[i] - bias[i - 1]);
    auto middle = steps.begin() + std::ptrdiff_t(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

int pointsPerWindow(double window, double step)
{
    // Counts a window centred on a point. For ±0.3 V at 0.1 V steps the quotient can come out just
    // under 6, and the small factor keeps floor from dropping a point, so the count is 7.
    return step > 0.0 ? int(std::floor(2.0 * window / step * (1.0 + 1e-9))) + 1 : 0;
}

std::string coarseStepText(double window, double step)
{
    const int points = pointsPerWindow(window, step);
    return "too few points in the ±" + num(window) + " V window at this step (" + num(step, 3) + " V): it holds "
           + (points <= 1 ? "only 1 point" : std::to_string(points) + " points");
}

// Sets either index or problem. The tests build on one another, each message assuming that the
// earlier ones did not apply, so their order matters.
PeakChoice choosePeak(const UsableCurve &c, const std::vector<double> &ld, double window, const IvSettings &s)
{
    PeakChoice choice;
    const double searchCurrent = s.searchAboveFloor * s.floor;
    if (std::none_of(ld.begin(), ld.end(), [](double v) { return std::isfinite(v); })) {
        choice.problem = "no d ln I/dV anywhere: " + coarseStepText(window, medianStep(c.bias))
                         + ", and the local fit needs 3; scan in finer steps or widen the window";
        return choice;
    }
    const Search found = search(c, ld, window, s, searchCurrent);
    if (found.peak.index >= 0) {
        choice.index = found.peak.index;
        return choice;
    }
    // Below the search's threshold there may be a peak all the same: a cold
    // SiPM's current at breakdown is a few pA.
    const Search below = search(c, ld, window, s, 0.0);
    // Only a peak under the threshold belongs to this message. At 2e-11 A with searchAboveFloor at
    // 10, it suggests a floor of at most 2e-12 A, whose threshold then just lets the peak in.
    if (below.peak.index >= 0 && c.current[below.peak.index] < searchCurrent) {
        const int i = below.peak.index;
        choice.problem = "d ln I/dV peaks at " + voltsText(c.bias[i]) + " V, where the current is "
                         + num(c.current[i], 3) + " A, below the " + num(searchCurrent) + " A the peak is searched above ("
                         + num(s.searchAboveFloor) + "x the floor of " + num(s.floor)
                         + " A; the scan's lowest readings are about " + num(lowestReadings(c), 3)
                         + " A): if the ammeter reads that low, give the floor (--floor, at most "
                         + num(c.current[i] / s.searchAboveFloor, 2) + " A)";
        return choice;
    }
    if (!found.anySearched) {
        choice.problem = "the current never reaches " + num(s.searchAboveFloor) + "x the floor (" + num(searchCurrent)
                         + " A): a flat floor, as from a disconnected SiPM";
        // flat is set for this case and the next, where the current shows no breakdown-like rise;
        // the other problems leave it alone.
        choice.flat = true;
        return choice;
    }
    if (!found.anySteep) {
        choice.problem = "d ln I/dV stays at or below " + num(s.minLogDerivative)
                         + " /V wherever the current is above " + num(searchCurrent)
                         + " A: the current does not rise like a breakdown anywhere in the scan";
        choice.flat = true;
        return choice;
    }
    const auto [low, high] = ldRange(c, ld, searchCurrent);
    // When even the lowest LD is not a full dip below the highest, no maximum can stand out: with
    // peakDip at 0.8, a range of 4.5 to 5 ends here because 4.5 exceeds 4. This goes before the
    // failed candidate, whose advice to extend the scan would not help.
    if (low > s.peakDip * high) {
        choice.problem = "d ln I/dV stays between " + num(low, 3) + " and " + num(high, 3)
                         + " /V over the whole scan, with no peak: the current rises as a pure exponential, "
                           "without the knee of a breakdown";
        return choice;
    }
    if (found.highestFailed.index >= 0) {
        choice.problem = failureText(c, ld, found.highestFailed, window, s);
        return choice;
    }
    // Reached when LD is steep somewhere but no local maximum was high enough to be judged, as
    // when the highest searched point sits beside a higher one under the threshold.
    choice.problem = "no maximum of d ln I/dV rises to " + num(s.significance) + "x its highest, "
                     + num(found.highest, 3) + " /V, and falls from it";
    return choice;
}

} // namespace iv
