#include "calibrateplan.h"

#include "output/words.h"
#include "options/numberarguments.h"
#include "link/numbers.h"
#include "sweep/sweepdryrun.h"
#include "sweep/sweepplan.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace calibrate {

namespace {

// The kit says TempOK once its temperature has stayed within this of the
// set point for TEMP_OK_HOLD without a break.
constexpr double TEMP_OK_BAND = 0.5; // K either side
constexpr double TEMP_OK_HOLD = 5.0; // s

// The least time from one temperature's set point to the next one's TempOK:
// the temperature starts within the band of the one before (its TempOK was
// seen), comes into the next band at the TEC's fastest and stays there
// TEMP_OK_HOLD. Two temperatures closer than both bands may share a reading
// that is within each, and then nothing is known to wait.
double temperatureChangeSeconds(double fromCelsius, double toCelsius)
{
    const double outside = std::abs(toCelsius - fromCelsius) - 2 * TEMP_OK_BAND;
    return outside > 0 ? outside / KitLimits::TEC_RATE_MAX + TEMP_OK_HOLD : 0.0;
}

} // namespace

std::variant<std::vector<double>, std::string> temperatureList(const std::string &text)
{
    std::vector<double> temperatures;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty())
            return std::string("--temperatures " + quotedValue(text)
                               + " has an empty item: write the temperatures with a point and separate them by "
                                 "commas (10,15,20.5)");
        const auto read = numberInRange(item, {"--temperatures item", KitLimits::TEMPERATURE, "°C"});
        if (const auto *error = std::get_if<std::string>(&read))
            return *error;
        const double celsius = std::get<double>(read);
        for (double earlier : temperatures)
            if (std::abs(earlier - celsius) < SAME_TEMPERATURE)
                return "--temperatures lists " + numberText(celsius).toStdString()
                       + " °C twice: each temperature once, at least 0.1 °C apart";
        temperatures.push_back(celsius);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (int(temperatures.size()) < MIN_TEMPERATURES)
        return "--temperatures lists " + std::to_string(temperatures.size())
               + (temperatures.size() == 1 ? " temperature" : " temperatures")
               + "; the temperature coefficient with its uncertainty needs at least "
               + std::to_string(MIN_TEMPERATURES);
    return temperatures;
}

std::optional<std::string> planProblem(const CalibratePlan &plan)
{
    if (const auto error = sweep::sweepOptionsError(plan.scan))
        return error->toStdString();
    const double highest = std::max(plan.scan.from, plan.scan.to);
    if (highest > plan.maxBias)
        return "the scan reaches " + voltsText(highest).toStdString() + ", above --max-bias "
               + voltsText(plan.maxBias).toStdString();
    return std::nullopt;
}

std::string scanFileName(const std::string &outputPath, int index, double celsius)
{
    const QFileInfo output(QString::fromStdString(outputPath));
    QString stem = output.completeBaseName();
    if (stem.isEmpty())
        stem = QStringLiteral("calibration");
    return QStringLiteral("%1_%2_%3C.csv").arg(stem).arg(index).arg(celsius, 0, 'f', 1).toStdString();
}

QString planText(const CalibratePlan &plan)
{
    const sweep::SweepOptions &scan = plan.scan;
    const auto points = sweep::sweepPoints(scan.from, scan.to, scan.step);
    auto durations = sweep::sweepDurations(points, scan.maxRate, scan.hold, sweep::COMMAND_PAUSE);
    // At a high rate the lower bound can come out below the ramps' own time
    // (one set point per ramp tick); a scan takes at least that and its holds.
    durations.atLeastSeconds = std::max(durations.atLeastSeconds,
                                        durations.rampSeconds + scan.hold * double(points.size()));
    // After each scan the bias set point ramps from its last point back to its first.
    const double back = std::abs(points.back() - points.front()) / scan.maxRate;
    const double perTemperature = plan.soak + durations.atLeastSeconds + back;
    const int count = int(plan.temperatures.size());
    // The TEC from each temperature to the next at its fastest, and TempOK's
    // hold there; the first from the kit's own and the last back to it are
    // not known here.
    double tecMoves = 0.0;
    for (std::size_t i = 1; i < plan.temperatures.size(); ++i)
        tecMoves += temperatureChangeSeconds(plan.temperatures[i - 1], plan.temperatures[i]);

    // --measure-zero: the ramp from 0 V up to the first point (the one down
    // to 0 V starts from the kit's set point, not known here).
    const double fromZero = plan.measureZero ? std::abs(scan.from) / scan.maxRate : 0.0;

    QString text;
    if (plan.measureZero)
        text += QStringLiteral("first: the bias set point to 0 V, the ammeter's zero read there (5 readings), and the "
                               "bias set point up to %1 (%2)\n")
                    .arg(voltsText(scan.from), sweep::durationText(fromZero));
    text += QStringLiteral("%1 temperatures, in this order:").arg(count);
    for (double celsius : plan.temperatures)
        text += QStringLiteral(" ") + QString::fromStdString(celsiusWords(celsius));
    text += QStringLiteral("\nat each: the TEC set point, confirmed; TempOK (given up after %1); a soak of %2; "
                           "then a scan of %3 points from %4 to %5 in steps of %6, the command and its captured "
                           "current at each\n")
                .arg(sweep::durationText(plan.tempOkTimeout), sweep::durationText(plan.soak))
                .arg(points.size())
                .arg(voltsText(points.front()), voltsText(points.back()), voltsText(std::abs(scan.step)));
    text += QStringLiteral("each scan: at least %1 (ramps %2, a hold of %3 at each point), then the bias set "
                           "point back to %4 (%5)\n")
                .arg(sweep::durationText(durations.atLeastSeconds), sweep::durationText(durations.rampSeconds),
                     sweep::durationText(scan.hold), voltsText(points.front()), sweep::durationText(back));
    if (scan.retries > 0)
        text += QStringLiteral("a failing reading is tried again up to %1 times, then its point is left out\n")
                    .arg(scan.retries);
    if (plan.maxCurrent)
        text += QStringLiteral("a captured current above %1 A ends that temperature's scan\n")
                    .arg(QString::fromLatin1(numberText(*plan.maxCurrent)));
    text += QStringLiteral("at least %1 in all: the soaks (%2), the TEC moving from each temperature to the next at its "
                           "fastest, %3 K/s, and TempOK's %5 within \u00B1%4 \u00B0C there (%6), the scans and the "
                           "bias set point back after each; not counted: the TEC reaching the first temperature and "
                           "going back at the end, TempOK coming later than the TEC's fastest move, the settling "
                           "beyond the holds, the commands' own time and any retries\n")
                .arg(sweep::durationText(perTemperature * count + tecMoves + fromZero),
                     sweep::durationText(plan.soak * count))
                .arg(QString::number(KitLimits::TEC_RATE_MAX), QString::number(TEMP_OK_BAND),
                     sweep::durationText(TEMP_OK_HOLD), sweep::durationText(tecMoves));
    text += QStringLiteral("at the end the bias and TEC set points go back to what they were\n");
    return text;
}

} // namespace calibrate
