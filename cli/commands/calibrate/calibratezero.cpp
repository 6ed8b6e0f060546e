/*
 * Reads the ammeter's offset by running the scan's command several times and taking the middle of
 * the currents it prints. oneReading turns one run into a current or a reason, and readAmmeterZero
 * collects these and decides whether they make a zero. The code here only tells the command that
 * the bias is 0 V and does not set it, so the caller has to bring the set point there first.
 */
#include "calibratezero.h"

#include "calibratescan.h"
#include "ivcurve/ivsettings.h"
#include "ivcurve/numbertext.h"
#include "run/interrupt.h"
#include "sweep/sweepdriver.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <vector>

namespace calibrate {

namespace {

// One run of the command: its current, or why it gave none.
std::optional<double> oneReading(const sweep::SweepOptions &scan, bool showOutput, std::string &why)
{
    std::string output;
    const sweep::Environment env{{"EVALKIT_VBIAS", "0"}, {"EVALKIT_POINT", "zero"}};
    const sweep::ChildOutcome ran = sweep::runChildCommand(scan.command, env, stopRequested(),
                                                           sweep::commandTimings(scan), &output,
                                                           showOutput ? STDERR_FILENO : -1);
    if (!ran.message.isEmpty()) {
        why = ran.message.toStdString();
        return std::nullopt;
    }
    // A command that fails gives no reading, even if it printed a number before it ended.
    if (ran.timedOut || ran.status != 0) {
        why = ran.timedOut ? "the command ran past --command-timeout"
                           : "the command exited with status " + std::to_string(ran.status);
        return std::nullopt;
    }
    const std::optional<double> current = capturedCurrent(output);
    // currentProblem is empty only when capturedCurrent finds a current, so here it holds a text.
    if (!current)
        why = currentProblem(output)->toStdString();
    return current;
}

} // namespace

AmmeterZero readAmmeterZero(const sweep::SweepOptions &scan, bool showOutput)
{
    AmmeterZero zero;
    std::vector<double> currents;
    std::string lastWhy;
    // A failed run uses up one of the tries and is not repeated.
    for (int i = 0; i < ZERO_READINGS && !interrupted(); ++i) {
        std::string why;
        if (const auto current = oneReading(scan, showOutput, why); current && std::isfinite(*current))
            currents.push_back(*current);
        else
            lastWhy = why.empty() ? "the reading is no finite number" : why;
    }
    zero.interrupted = interrupted();
    zero.readings = int(currents.size());
    // Checked before the count, so that a signal after two readings is not reported as too few
    // currents.
    if (zero.interrupted)
        return zero;
    if (zero.readings < ZERO_READINGS_NEEDED) {
        zero.problem = "only " + std::to_string(zero.readings) + " of " + std::to_string(ZERO_READINGS)
                       + " readings with the bias at 0 V were currents (" + lastWhy + "); "
                       + std::to_string(ZERO_READINGS_NEEDED) + " are needed";
        return zero;
    }
    // An even count takes the upper of the two middle values: of 1, 2, 3 and 9 nA, index 2 gives 3
    // nA.
    auto middle = currents.begin() + std::ptrdiff_t(currents.size() / 2);
    std::nth_element(currents.begin(), middle, currents.end());
    // An offset may have either sign, so its size is compared.
    if (std::abs(*middle) > iv::MAX_AMMETER_ZERO) {
        zero.problem = "the ammeter reads " + iv::num(*middle) + " A with the bias set point at 0 V, more than an "
                       "ammeter's offset (at most " + iv::num(iv::MAX_AMMETER_ZERO)
                       + " A): is the bias really off at the SiPM, or the command reading another instrument?";
        return zero;
    }
    zero.amperes = *middle;
    return zero;
}

} // namespace calibrate
