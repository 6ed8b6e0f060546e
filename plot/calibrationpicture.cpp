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
double modelVbd(const SipmProfile &profile, double celsius) { return iv::vbdAt(profile.model, celsius); }

// A point without a spread draws none.
double spreadOf(const SipmProfilePoint &point) { return point.vbdSpread.value_or(0.0); }

void errorBar(QPainter &p, QPointF at, double halfPixels)
{
    p.drawLine(at + QPointF(0, -halfPixels), at + QPointF(0, halfPixels));
    p.drawLine(at + QPointF(-4, -halfPixels), at + QPointF(4, -halfPixels));
    p.drawLine(at + QPointF(-4, halfPixels), at + QPointF(4, halfPixels));
    p.drawEllipse(at, 3.5, 3.5);
}


} // namespace

bool looksLikeCalibration(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() && !doc.object().contains(QLatin1String("time_utc"));
}

std::optional<QByteArray> calibrationFileText(const QString &path)
{
    if (path == QLatin1String("-"))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return std::nullopt;
    const QByteArray text = file.readAll();
    return looksLikeCalibration(text) ? std::optional<QByteArray>(text) : std::nullopt;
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
    QString model = QStringLiteral("Vbd(T): ") + sipmProfileModelText(profile);
    if (profile.model.k2VPerK2 == 0)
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
        vLo = std::min(vLo, points[i].vbd - spreadOf(points[i]));
        vHi = std::max(vHi, points[i].vbd + spreadOf(points[i]));
        const double residual = i < profile.residualsV.size() ? std::abs(iv::toMilli(profile.residualsV[i])) : 0.0;
        rMax = std::max(rMax, iv::toMilli(spreadOf(points[i])) + residual);
    }
    if (!(tHi >= tLo)) // no points: the model around its reference temperature
        tLo = profile.model.t0Celsius - 10, tHi = profile.model.t0Celsius + 10;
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
    fitted.name = profile.model.k2VPerK2 != 0 ? QStringLiteral("fitted curve") : QStringLiteral("fitted line");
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
                 std::abs(c.vbd.pixelOf(pt.vbd + spreadOf(pt)) - c.vbd.pixelOf(pt.vbd)));
        if (i < profile.residualsV.size()) {
            const double r = iv::toMilli(profile.residualsV[i]); // the residual axis is in mV
            errorBar(p, QPointF(x, c.residual.pixelOf(r)),
                     std::abs(c.residual.pixelOf(r + iv::toMilli(spreadOf(pt))) - c.residual.pixelOf(r)));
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
