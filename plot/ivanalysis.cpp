#include "ivanalysis.h"

#include "ivcurve/breakdown.h"
#include "runformat/recordedzero.h"
#include "runformat/runcolumns.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The number as the file wrote it, as evalkit vbd reads it: the run keeps
// floats, and 24.37 as a float is 24.3700008 as a double. The shortest
// decimal that reads back to the float is the file's own number for up to
// six digits (every bias) and within a unit in the seventh for the captured
// currents, so the analysis sees the numbers evalkit vbd sees.
double asWritten(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double back = double(value);
    std::from_chars(text, written.ptr, back);
    return back;
}

QString volts(double v) { return QString::number(v, 'f', 4); }

// The analysis's settings for the run: the defaults, with the ammeter's zero
// the file records (its "# ammeter_zero_A:" line), as evalkit vbd takes it.
iv::IvSettings runSettings(const RunData &run)
{
    iv::IvSettings settings;
    const QString key = QLatin1String(runcolumns::AMMETER_ZERO) + QStringLiteral(": ");
    for (const QString &comment : run.comments)
        if (comment.startsWith(key)) {
            const auto zero = recordedZero(comment.mid(key.size()).toStdString(), iv::MAX_AMMETER_ZERO);
            if (const auto *amperes = std::get_if<double>(&zero))
                settings.ammeterZero = *amperes;
        }
    return settings;
}

// The one place that reads the analysis's result: a change of its fields
// is a change here.
IvAnalysis fromResult(const iv::IvResult &r)
{
    IvAnalysis a;
    a.ammeterZeroA = r.settings.ammeterZero;
    a.problem = QString::fromStdString(r.problem);
    a.windowV = r.settings.window;
    a.bias = r.bias;
    a.logDerivative = r.logDerivative;
    for (const std::string &note : r.notes)
        a.notes << QString::fromStdString(note);
    if (!r.ok())
        return a;
    a.vbdV = r.vbd;
    a.sigmaV = r.vbdSigma;
    a.spreadV = r.vbdSpread;
    if (r.ildSlopeFlagged)
        a.flags << QStringLiteral("1/LD slope");
    if (r.ildDisagreementFlagged)
        a.flags << QStringLiteral("V_ILD disagrees");
    if (!r.ildProblem.empty())
        a.flags << QStringLiteral("no V_ILD");
    return a;
}

} // namespace

int IvAnalysis::count(IvReading kind) const
{
    return int(std::count(readings.begin(), readings.end(), kind));
}

IvReading classifyCurrent(float amps)
{
    if (std::isnan(amps) || amps == -INFINITY)
        return IvReading::Missing;
    // The analysis's own overflow: a float too large for the file's number is infinite.
    if (!(amps < iv::OVERFLOW_CURRENT))
        return IvReading::Overflow;
    return IvReading::Used;
}

// The rows as the analysis takes them, as evalkit vbd reads a file: a
// number is a point (with the row's temperature), the analysis tells which
// it used; a cell with no number, or one too large for a float, is a
// missing reading, passed as such.
IvAnalysis analyseIvRun(const RunData &run, const QString &biasColumn, const QString &currentColumn)
{
    const RunColumn &bias = *run.column(biasColumn);
    const RunColumn &amps = *run.column(currentColumn);
    const RunColumn *temp = run.column(QLatin1String(runcolumns::TEMP));
    std::vector<IvReading> readings(run.rows(), IvReading::NoPoint);
    std::vector<iv::IvPoint> points;
    std::vector<std::size_t> pointRows; // each point's row of the run
    std::vector<iv::LeftOutReading> missing;
    for (std::size_t r = 0; r < run.rows(); ++r) {
        if (std::isnan(bias.values[r]))
            continue;
        const double v = asWritten(bias.values[r]);
        const int row = int(r) + 1;
        switch (classifyCurrent(amps.values[r])) {
        case IvReading::Missing:
            readings[r] = IvReading::Missing;
            missing.push_back({v, row, iv::LeftOutKind::Empty});
            continue;
        case IvReading::Overflow:
            if (!std::isfinite(amps.values[r])) {
                readings[r] = IvReading::Overflow;
                missing.push_back({v, row, iv::LeftOutKind::Overflow});
                continue;
            }
            break; // a finite overflow code is the analysis's to tell
        default:
            break;
        }
        const double celsius = temp ? double(temp->values[r]) : iv::IvResult::NaN;
        points.push_back({v, asWritten(amps.values[r]), row, std::isfinite(celsius) ? celsius : iv::IvResult::NaN});
        pointRows.push_back(r);
    }
    const iv::IvResult result = iv::analyseIvCurve(points, missing, runSettings(run));
    IvAnalysis a = fromResult(result);
    // The points given: used, or left out as the analysis says (none to
    // tell when the curve was refused before it had one: each is a point).
    std::vector<IvReading> given(points.size(), result.usedPoints.empty() ? IvReading::Used : IvReading::LeftOut);
    for (const int i : result.usedPoints)
        given[std::size_t(i)] = IvReading::Used;
    for (const iv::LeftOutReading &left : result.leftOut)
        if (left.point > 0 && left.kind == iv::LeftOutKind::Overflow)
            given[std::size_t(left.point - 1)] = IvReading::Overflow;
    for (std::size_t k = 0; k < points.size(); ++k)
        readings[pointRows[k]] = given[k];
    a.readings = std::move(readings);
    if (std::isfinite(result.peakTemperature))
        a.peakTemperatureC = result.peakTemperature;
    return a;
}

QString vldText(const IvAnalysis &a)
{
    if (!a.ok())
        return {};
    return QStringLiteral("V_LD ") + volts(a.vbdV)
           + (std::isfinite(a.sigmaV) ? QStringLiteral(" ± ") + volts(a.sigmaV) : QString()) + QStringLiteral(" V");
}

QString spreadText(const IvAnalysis &a)
{
    return a.ok() && std::isfinite(a.spreadV) ? QStringLiteral("spread ±") + volts(a.spreadV) + QStringLiteral(" V")
                                              : QString();
}

QString flagsText(const IvAnalysis &a)
{
    return QStringLiteral("flags: ") + (a.flags.isEmpty() ? QStringLiteral("none") : a.flags.join(QStringLiteral(", ")));
}
