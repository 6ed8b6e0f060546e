#include "calibrationpicture.h"

#include "axes.h"
#include "compensation.h"
#include "plotlayout.h"
#include "plotstyle.h"
#include "ticks.h"

#include <QFile>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using plotstyle::AXIS_WIDTH;

namespace {

const QColor POINTS(0x1f, 0x5f, 0xbf);
const QColor MODEL(0xd6, 0x27, 0x28);

// The model as track follows it, from the profile.
double modelVbd(const SipmProfile &profile, double celsius)
{
    CompensationParams params;
    applySipmProfile(profile, params);
    return breakdownVoltage(params, celsius);
}

void errorBar(QPainter &p, QPointF at, double halfPixels)
{
    p.drawLine(at + QPointF(0, -halfPixels), at + QPointF(0, halfPixels));
    p.drawLine(at + QPointF(-4, -halfPixels), at + QPointF(4, -halfPixels));
    p.drawLine(at + QPointF(-4, halfPixels), at + QPointF(4, halfPixels));
    p.drawEllipse(at, 3.5, 3.5);
}

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

} // namespace

bool looksLikeCalibration(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() && !doc.object().contains(QLatin1String("time_utc"));
}

std::optional<std::variant<QByteArray, QString>> calibrationFileText(const QString &path)
{
    if (path == QLatin1String("-"))
        return std::nullopt;
    const bool namedAsOne = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    auto text = readSipmProfileText(path);
    if (std::holds_alternative<QString>(text))
        return namedAsOne ? std::optional(text) : std::nullopt;
    if (namedAsOne || looksLikeCalibration(std::get<QByteArray>(text)))
        return text;
    return std::nullopt;
}

std::variant<SipmProfile, QString> calibrationOf(const QString &path, const std::variant<QByteArray, QString> &text)
{
    const auto *bytes = std::get_if<QByteArray>(&text);
    auto parsed = bytes ? parseSipmProfile(*bytes) : std::variant<SipmProfile, QString>(std::get<QString>(text));
    if (const QString *why = std::get_if<QString>(&parsed))
        return isSipmProfileSentence(*why) ? QStringLiteral("%1 is refused: %2").arg(path, *why)
                                           : QStringLiteral("%1 %2").arg(path, *why);
    return parsed;
}

QStringList calibrationTitle(const SipmProfile &profile)
{
    QStringList first;
    first << QStringLiteral("Calibration") + (profile.name.isEmpty() ? QString() : " " + profile.name)
                 + (profile.kitSerial.isEmpty() || profile.kitSerial == QLatin1String("unknown")
                        ? QString()
                        : " of kit " + profile.kitSerial);
    if (!profile.createdUtc.isEmpty())
        first << "created " + profile.createdUtc;
    QString model = QStringLiteral("Vbd(T) = %1 V + %2 ± %3 mV/K · (T − %4 °C)")
                        .arg(fixed(profile.vbd, 3), fixed(profile.coefficient, 2), fixed(profile.coefficientSigma, 2),
                             fixed(profile.referenceTemperature, 2));
    if (profile.quadratic != 0)
        model += QStringLiteral(" + %1 ± %2 mV/K² · (T − %3 °C)²")
                     .arg(fixed(profile.quadratic, 3), fixed(profile.quadraticSigma, 3),
                          fixed(profile.referenceTemperature, 2));
    else
        model += QStringLiteral(" (linear)");
    return {first.join(QStringLiteral(" · ")), model};
}

namespace {

// The ranges drawn: the temperatures (with the model around its reference
// where there are no points), the breakdown voltages with their spread and
// the model at both ends, and the residuals with their spread (at least ±1 mV).
struct CalibrationRanges {
    double t0 = 0, t1 = 1, v0 = 0, v1 = 1, residualMv = 1;
};

CalibrationRanges rangesOf(const SipmProfile &profile)
{
    const auto &points = profile.points;
    double tLo = INFINITY, tHi = -INFINITY, vLo = INFINITY, vHi = -INFINITY, rMax = 1.0;
    for (int i = 0; i < points.size(); ++i) {
        tLo = std::min(tLo, points[i].temperature);
        tHi = std::max(tHi, points[i].temperature);
        vLo = std::min(vLo, points[i].vbd - points[i].vbdSpread);
        vHi = std::max(vHi, points[i].vbd + points[i].vbdSpread);
        const double residual = i < profile.residualsMv.size() ? std::abs(profile.residualsMv[i]) : 0.0;
        rMax = std::max(rMax, points[i].vbdSpread * 1000.0 + residual);
    }
    if (!(tHi >= tLo)) // no points: the model around its reference temperature
        tLo = profile.referenceTemperature - 10, tHi = profile.referenceTemperature + 10;
    CalibrationRanges r;
    std::tie(r.t0, r.t1) = paddedRange(tLo, tHi);
    for (double t : {r.t0, r.t1}) {
        vLo = std::min(vLo, modelVbd(profile, t));
        vHi = std::max(vHi, modelVbd(profile, t));
    }
    std::tie(r.v0, r.v1) = paddedRange(vLo, vHi);
    r.residualMv = rMax * 1.15;
    return r;
}

// What the legend names, as the plot's legend draws a trace: the points
// (dotted) and the model.
std::vector<TraceSpec> legendTraces(const SipmProfile &profile)
{
    TraceSpec measured, fitted;
    measured.name = QStringLiteral("Vbd measured ± spread (%1 temperatures)").arg(profile.points.size());
    measured.color = POINTS;
    measured.style = Qt::DotLine;
    fitted.name = profile.quadratic != 0 ? QStringLiteral("fitted curve") : QStringLiteral("fitted line");
    fitted.color = MODEL;
    return {measured, fitted};
}

// Where everything goes: the title and legend as a run's, then two panels
// over one temperature axis, the breakdown voltage and the residuals below,
// each with its value axis on the left.
struct CalibrationLayout {
    PlotLayout layout;
    PlotGeometry g;
    ValueScale vbd, residual;
    AxisPlan vbdPlan, residualPlan;
};

void placePanels(CalibrationLayout &c, const QRectF &area, double top)
{
    const QFontMetricsF fm(c.layout.font);
    const double bottomSpace = fm.height() * 3 + 10;
    c.g.plotArea = QRectF(area.left() + c.layout.leftAxis, top, area.width() - c.layout.leftAxis - c.layout.rightAxis,
                          std::max(60.0, area.bottom() - bottomSpace - top));
    const QRectF &plot = c.g.plotArea;
    const double gap = 10, residualHeight = std::max(60.0, plot.height() * 0.28);
    const QRectF upper(plot.left(), plot.top(), plot.width(), plot.height() - residualHeight - gap);
    c.g.panels = {upper, QRectF(plot.left(), upper.bottom() + gap, plot.width(), residualHeight)};
    c.vbd.panel = c.g.panels[0];
    c.residual.panel = c.g.panels[1];
    c.vbd.axisWidth = c.residual.axisWidth = c.layout.leftAxis;
}

CalibrationLayout layOutCalibration(const QRectF &area, const QFont &base, const SipmProfile &profile,
                                    const std::vector<TraceSpec> &legend)
{
    CalibrationLayout c;
    const CalibrationRanges r = rangesOf(profile);
    c.g.x0 = r.t0;
    c.g.x1 = r.t1;
    c.vbd.lo = r.v0;
    c.vbd.hi = r.v1;
    c.residual.lo = -r.residualMv;
    c.residual.hi = r.residualMv;
    c.vbdPlan.title = QStringLiteral("Breakdown voltage (V)");
    c.vbdPlan.unit = QStringLiteral("V");
    c.residualPlan.title = QStringLiteral("Residual (mV)");
    c.residualPlan.unit = QStringLiteral("mV");
    c.residualPlan.keepUnit = true;
    c.residualPlan.guides = {0};
    c.layout.leftAxis = c.layout.rightAxis = AXIS_WIDTH;
    std::vector<LegendEntry> entries;
    for (std::size_t i = 0; i < legend.size(); ++i)
        entries.push_back({{}, legend[i].name, int(i), {}});
    const double top = layOutTitleAndLegend(c.layout, area, base, calibrationTitle(profile), entries);
    placePanels(c, area, top);
    // Tick labels or a title wider than the strip: laid out again around a wider one.
    const QFontMetricsF fm(c.layout.font);
    const double wider = std::max(valueAxisWidth(fm, c.vbd, c.vbdPlan), valueAxisWidth(fm, c.residual, c.residualPlan));
    if (wider > c.layout.leftAxis) {
        c.layout.leftAxis = wider;
        placePanels(c, area, layOutTitleAndLegend(c.layout, area, base, calibrationTitle(profile), entries));
    }
    return c;
}

// The model over the whole axis, a line or a curve.
void drawModel(QPainter &p, const SipmProfile &profile, const CalibrationLayout &c)
{
    p.save();
    p.setClipRect(c.vbd.panel);
    QPolygonF curve;
    for (int k = 0; k <= 100; ++k) {
        const double t = c.g.x0 + (c.g.x1 - c.g.x0) * k / 100.0;
        curve << QPointF(c.g.pixelOf(t), c.vbd.pixelOf(modelVbd(profile, t)));
    }
    p.setPen(QPen(MODEL, 1.5));
    p.drawPolyline(curve);
    p.restore();
}

// The points with their spread, and their residuals (in mV) below.
void drawPoints(QPainter &p, const SipmProfile &profile, const CalibrationLayout &c)
{
    p.setPen(QPen(POINTS, 1.5));
    p.setBrush(POINTS);
    for (int i = 0; i < profile.points.size(); ++i) {
        const SipmProfilePoint &pt = profile.points[i];
        const double x = c.g.pixelOf(pt.temperature);
        errorBar(p, QPointF(x, c.vbd.pixelOf(pt.vbd)),
                 std::abs(c.vbd.pixelOf(pt.vbd + pt.vbdSpread) - c.vbd.pixelOf(pt.vbd)));
        if (i < profile.residualsMv.size()) {
            const double r = profile.residualsMv[i];
            errorBar(p, QPointF(x, c.residual.pixelOf(r)),
                     std::abs(c.residual.pixelOf(r + pt.vbdSpread * 1000.0) - c.residual.pixelOf(r)));
        }
    }
    p.setBrush(Qt::NoBrush);
}

} // namespace

void paintCalibration(QPainter &p, const QRectF &area, const SipmProfile &profile)
{
    p.save();
    p.fillRect(area, Qt::white);
    const std::vector<TraceSpec> legend = legendTraces(profile);
    const CalibrationLayout c = layOutCalibration(area, p.font(), profile, legend);
    drawTitleAndLegend(p, c.layout, legend);
    drawNumberXAxis(p, c.g, QStringLiteral("Temperature (°C)"), QStringLiteral("°C"));
    drawValueAxis(p, c.vbd, c.vbdPlan);
    drawValueAxis(p, c.residual, c.residualPlan);
    p.setRenderHint(QPainter::Antialiasing, true);
    drawModel(p, profile, c);
    drawPoints(p, profile, c);
    drawFrames(p, c.g);
    p.restore();
}
