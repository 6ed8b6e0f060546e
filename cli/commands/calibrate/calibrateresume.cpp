/*
 * Judges a scan file on disk for a resumed calibration by comparing the plan line recorded in it
 * with the line the current plan would write. scanPlanComment() supplies both the line that is
 * written and the text that is expected, so a change to its wording makes existing files count as
 * another plan's. A file that matches is then judged by its rows and currents. Renaming a scan and
 * wording why it must be repeated belong to the same decision.
 */
#include "calibrateresume.h"

#include "runformat/runcolumns.h"
#include "sweep/sweepplan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace calibrate {

namespace {

// Ten significant digits drop the rounding in a double's last bits: 0.1 + 0.2 prints as 0.3, so it
// still compares equal to a typed 0.3 as text.
std::string shortNumber(double value) { return QString::number(value, 'g', 10).toStdString(); }

constexpr char PLAN_KEY[] = "calibrate";

} // namespace

std::string scanPlanComment(const CalibratePlan &plan, int index)
{
    const sweep::SweepOptions &scan = plan.scan;
    return std::string(PLAN_KEY) + ": temperature " + std::to_string(index + 1) + " of "
           + std::to_string(plan.temperatures.size()) + " at " + shortNumber(plan.temperatures[std::size_t(index)])
           + " °C, vbias " + shortNumber(scan.from) + " to " + shortNumber(scan.to) + " step "
           + shortNumber(std::abs(scan.step)) + " V";
}

FoundScan findScan(const std::string &path, const CalibratePlan &plan, int index)
{
    FoundScan found;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return found;
    std::ostringstream text;
    text << in.rdbuf();
    const SweepCurve curve = readSweepCurve(text.str(), runcolumns::RESULT, VbdBias::SetPoint);
    // sizeof counts the terminating null, so this skips 10 + 1 = 11 characters: the nine letters
    // of the key, its colon and the space.
    const std::string wanted = scanPlanComment(plan, index).substr(sizeof PLAN_KEY + 1);
    const auto recorded = curve.about.find(PLAN_KEY);
    if (recorded == curve.about.end()) {
        found.state = FoundScan::State::OtherPlan;
        found.why = "it records no calibrate plan; this one is " + wanted;
        return found;
    }
    if (recorded->second != wanted) {
        found.state = FoundScan::State::OtherPlan;
        found.why = "it records " + recorded->second + "; this one is " + wanted;
        return found;
    }
    const int points = int(sweep::sweepPoints(plan.scan.from, plan.scan.to, plan.scan.step).size());
    const bool compliance = plan.maxCurrent
                            && std::any_of(curve.points.begin(), curve.points.end(),
                                           [&](const iv::IvPoint &p) { return p.current > *plan.maxCurrent; });
    found.why = std::to_string(curve.rows) + " of " + std::to_string(points) + " points"
                + (compliance && curve.rows < points ? ", ended by --max-current" : "");
    // One current above --max-current finishes a scan however few rows it has: of 166 points, 40
    // rows alone are Unfinished, 40 rows with such a current Finished.
    found.state = curve.rows >= points || compliance ? FoundScan::State::Finished : FoundScan::State::Unfinished;
    return found;
}

std::string setAside(const std::string &path, const std::string &word)
{
    const QFileInfo info(QString::fromStdString(path));
    const QString stem = info.dir().filePath(info.completeBaseName() + QStringLiteral("_") + QString::fromStdString(word));
    QString aside = stem + QStringLiteral(".csv");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QString::number(n) + QStringLiteral(".csv");
    // QFile::rename does not overwrite, so a file that takes the new name after the loop's check
    // makes this fail.
    if (!QFile::rename(info.filePath(), aside)) {
        std::fprintf(stderr, "evalkit: %s could not be renamed to %s\n", path.c_str(), qPrintable(aside));
        return path;
    }
    return aside.toStdString();
}

std::string temperatureMovement(const std::string &jump, const ScanAnalysis &scan)
{
    if (!jump.empty())
        return "a reading jumped from " + jump + ", faster than a TEC moves";
    if (scan.analysis.hasFlag(iv::FLAG_TEMPERATURE))
        return "it moved by " + QString::number(scan.analysis.peakTemperatureSpread, 'f', 2).toStdString()
               + " K within the peak's window";
    return {};
}

} // namespace calibrate
