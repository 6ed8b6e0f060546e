#include "ivanalysis.h"

#include "ivcurve/breakdown.h"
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

// The one place that reads the analysis's result: a change of its fields
// is a change here.
IvAnalysis fromResult(const iv::IvResult &r)
{
    IvAnalysis a;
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

// Mean temp_C over the rows whose bias lies within ±window of V_LD: the
// temperature the breakdown was measured at, not the scan's mean.
std::optional<double> temperatureAt(const RunData &run, const RunColumn &bias, double vbd, double window)
{
    const RunColumn *temp = run.column(QLatin1String(runcolumns::TEMP));
    if (!temp || !std::isfinite(vbd))
        return std::nullopt;
    double sum = 0;
    int n = 0;
    for (std::size_t r = 0; r < run.rows(); ++r)
        if (std::abs(double(bias.values[r]) - vbd) <= window + 1e-9 && std::isfinite(temp->values[r])) {
            sum += double(temp->values[r]);
            ++n;
        }
    return n > 0 ? std::optional<double>(sum / n) : std::nullopt;
}

} // namespace

int IvAnalysis::count(IvReading kind) const
{
    return int(std::count(readings.begin(), readings.end(), kind));
}

IvReading classifyCurrent(float amps)
{
    if (std::isnan(amps))
        return IvReading::Missing;
    if (!std::isfinite(amps) || std::abs(double(amps)) >= IV_OVERFLOW_A)
        return IvReading::Overflow;
    return IvReading::Used;
}

IvAnalysis analyseIvRun(const RunData &run, const QString &biasColumn, const QString &currentColumn)
{
    const RunColumn &bias = *run.column(biasColumn);
    const RunColumn &amps = *run.column(currentColumn);
    std::vector<IvReading> readings(run.rows(), IvReading::NoPoint);
    std::vector<iv::IvPoint> points;
    for (std::size_t r = 0; r < run.rows(); ++r) {
        if (std::isnan(bias.values[r]))
            continue;
        readings[r] = classifyCurrent(amps.values[r]);
        if (readings[r] == IvReading::Used)
            points.push_back({asWritten(bias.values[r]), asWritten(amps.values[r])});
    }
    IvAnalysis a = fromResult(iv::analyseIvCurve(points));
    a.readings = std::move(readings);
    // What the analysis left out: a point given whose bias is not among the
    // ones it differentiated (none to tell when the curve was refused whole).
    if (!a.bias.empty())
        for (std::size_t r = 0; r < run.rows(); ++r)
            if (a.readings[r] == IvReading::Used
                && !std::binary_search(a.bias.begin(), a.bias.end(), asWritten(bias.values[r])))
                a.readings[r] = IvReading::LeftOut;
    a.peakTemperatureC = temperatureAt(run, bias, a.vbdV, a.windowV);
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
