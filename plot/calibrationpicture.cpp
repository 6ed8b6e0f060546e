/*
 * Turns a calibration profile into a picture: breakdown voltage against temperature with the model
 * through it, and the residuals in a panel below. calibrationFileText decides whether a path holds
 * a profile, calibrationOf parses it or gives a sentence saying why not, and paintCalibration
 * works out ranges and layout before it draws. Title, ranges, error bars and readout all take
 * their σ from calibrationStats, which is worked out anew at each call, so they agree without
 * shared state. Its weightSigmaV follows the order of profile.points and is read by index.
 */
#include "calibrationpicture.h"

#include "axes.h"
#include "ivcurve/leastsquares.h"
#include "overlays.h"
#include "ivcurve/vbdfit.h"
#include "link/compensation.h"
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
const QColor SPREAD(0x1f, 0x5f, 0xbf, 60);

// The model as track follows it, from the profile.
double modelVbd(const SipmProfile &profile, double celsius) { return iv::vbdAt(profile.model, celsius); }

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// A point without a spread draws none.
double spreadOf(const SipmProfilePoint &point) { return point.vbdSpread.value_or(0.0); }

// A point's σ as a dark bar with caps, and its spread apart as a lighter,
// wider bar behind it.
void errorBar(QPainter &p, QPointF at, double sigmaPixels, double spreadPixels)
{
    // The spread goes first so that the σ bar and the dot lie over it. Both sizes are
    // half-heights: a spread of 10 pixels makes a box 20 high, and one of 0 leaves nothing to see.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(SPREAD);
    p.drawRect(QRectF(at.x() - 6, at.y() - spreadPixels, 12, 2 * spreadPixels));
    p.setPen(QPen(POINTS, 1.5));
    p.setBrush(POINTS);
    p.drawLine(at + QPointF(0, -sigmaPixels), at + QPointF(0, sigmaPixels));
    p.drawLine(at + QPointF(-4, -sigmaPixels), at + QPointF(4, -sigmaPixels));
    p.drawLine(at + QPointF(-4, sigmaPixels), at + QPointF(4, sigmaPixels));
    p.drawEllipse(at, 3.5, 3.5);
    p.restore();
}


} // namespace

bool looksLikeCalibration(const QByteArray &text)
{
    // Objects written one after another do not parse as one document, so they fail here; a lone
    // object with time_utc parses and is turned away by that key.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && doc.isObject() && !doc.object().contains(QLatin1String("time_utc"));
}

// An empty result means the path is not taken as a calibration. A name ending in .json settles it:
// its text, or the sentence saying why it could not be read, is returned without a look at the
// contents. With another name, a failed read gives the empty result, and a text counts if
// looksLikeCalibration accepts it.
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

// A sentence from the reading passes through unparsed, so failed reads and refused profiles leave
// by the same branch. A reason that isSipmProfileSentence accepts follows "is refused:"; another
// is joined straight to the path, so it has to read on from a file name.
std::variant<SipmProfile, QString> calibrationOf(const QString &path, const std::variant<QByteArray, QString> &text)
{
    const auto *bytes = std::get_if<QByteArray>(&text);
    auto parsed = bytes ? parseSipmProfile(*bytes) : std::variant<SipmProfile, QString>(std::get<QString>(text));
    if (const QString *why = std::get_if<QString>(&parsed))
        return isSipmProfileSentence(*why) ? QStringLiteral("%1 is refused: %2").arg(path, *why)
                                           : QStringLiteral("%1 %2").arg(path, *why);
    return parsed;
}

CalibrationStats calibrationStats(const SipmProfile &profile)
{
    CalibrationStats stats;
    const double floor = iv::VbdFitSettings{}.minSigma;
    std::vector<double> t, v, w;
    double reach = 0;
    for (const SipmProfilePoint &pt : profile.points) {
        // A missing σ becomes 0 and is raised to the floor, and one that is not finite is replaced
        // by it, so each point gets an entry.
        const double sigma = pt.fitSigma().value_or(0.0);
        stats.weightSigmaV.push_back(std::isfinite(sigma) ? std::max(sigma, floor) : floor);
        const double residual = pt.vbd - modelVbd(profile, pt.temperature);
        // A residual of 2 mV at a σ of 1 mV adds 4. It is measured from the profile's own model,
        // not from the fit made below.
        stats.chi2 += std::pow(residual / stats.weightSigmaV.back(), 2);
        t.push_back(pt.temperature);
        v.push_back(pt.vbd);
        w.push_back(1.0 / std::pow(stats.weightSigmaV.back(), 2));
        // Stays 0 with no points, or with all of them at T0, and then no fit is tried.
        reach = std::max(reach, std::abs(pt.temperature - profile.model.t0Celsius));
    }
    const int degree = profile.model.k2VPerK2 != 0 ? 2 : 1;
    // Points less coefficients: 5 points leave 3 for a line and 2 for a curve. With few points
    // this is 0 or less, so it is tested before dividing by it. The fit below serves for its
    // covariance: a χ² of 12 over 3 doubles σ(Vbd0), while a ratio under 1 leaves it as it is.
    stats.dof = int(profile.points.size()) - (degree + 1);
    // σ(Vbd0) as the fit makes it: (XᵀWX)⁻¹ about T0, times χ²/dof when above 1.
    if (const auto fit = reach > 0 ? iv::fitPolynomial(t, v, w, degree, profile.model.t0Celsius, reach)
                                   : std::nullopt;
        fit && stats.dof > 0)
        stats.vbd0SigmaV = std::sqrt(std::max(0.0, fit->covariance[0][0]) * std::max(1.0, stats.chi2 / stats.dof));
    return stats;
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
    const CalibrationStats stats = calibrationStats(profile);
    SipmProfile shown = profile;
    if (!std::isfinite(shown.sigma.vbd0V)) // older profiles keep no σ(Vbd0): the points give it
        shown.sigma.vbd0V = stats.vbd0SigmaV;
    QStringList model;
    model << QStringLiteral("Vbd(T): ") + sipmProfileModelText(shown);
    if (profile.model.k2VPerK2 == 0)
        model << QStringLiteral("linear");
    if (stats.dof > 0)
        model << QStringLiteral("χ²/dof = %1 over %2").arg(fixed(stats.chi2 / stats.dof, 2)).arg(stats.dof);
    return {first.join(QStringLiteral(" · ")), model.join(QStringLiteral(" · "))};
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
    const CalibrationStats stats = calibrationStats(profile);
    // The ends start infinite and in the wrong order, so the first point replaces them; with no
    // points they stay that way, which the test after the loop detects. The 1.0 is the least reach
    // of the residuals, in mV.
    double tLo = INFINITY, tHi = -INFINITY, vLo = INFINITY, vHi = -INFINITY, rMax = 1.0;
    for (int i = 0; i < points.size(); ++i) {
        const double bar = std::max(spreadOf(points[i]), stats.weightSigmaV[std::size_t(i)]);
        tLo = std::min(tLo, points[i].temperature);
        tHi = std::max(tHi, points[i].temperature);
        vLo = std::min(vLo, points[i].vbd - bar);
        vHi = std::max(vHi, points[i].vbd + bar);
        const double residual = i < profile.residualsV.size() ? std::abs(iv::toMilli(profile.residualsV[i])) : 0.0;
        // Residual plus bar, as a bar reaches out from its point: 2 mV with a bar of 3 gives 5,
        // and the panel then ends at ±5.75.
        rMax = std::max(rMax, iv::toMilli(bar) + residual);
    }
    if (!(tHi >= tLo)) // no points: the model around its reference temperature
        tLo = profile.model.t0Celsius - 10, tHi = profile.model.t0Celsius + 10;
    CalibrationRanges r;
    std::tie(r.t0, r.t1) = paddedRange(tLo, tHi);
    // Needs the padded temperatures, as the model is drawn out to them. Without points, these two
    // values alone set the voltage range.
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
    measured.name = QStringLiteral("Vbd measured ± σ, the fit's weight (%1 temperatures)").arg(profile.points.size());
    measured.color = POINTS;
    measured.style = Qt::DotLine;
    fitted.name = profile.model.k2VPerK2 != 0 ? QStringLiteral("fitted curve") : QStringLiteral("fitted line");
    fitted.color = MODEL;
    return {measured, fitted};
}

// The legend's entries: the traces, with the spread's lighter bar after the points.
std::vector<LegendEntry> legendEntries(const std::vector<TraceSpec> &legend)
{
    // The index ties an entry to its trace in legend, the list that paintCalibration also hands to
    // drawTitleAndLegend. The spread has no trace, so it has -1 and its own colour.
    std::vector<LegendEntry> entries;
    for (std::size_t i = 0; i < legend.size(); ++i) {
        entries.push_back({{}, legend[i].name, int(i), {}});
        if (i == 0)
            entries.push_back({{}, QStringLiteral("spread over windows (apart from σ)"), -1, SPREAD});
    }
    return entries;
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
    // Room for the tick labels and the title of drawNumberXAxis, which end 2.6 line heights and 4
    // pixels below the last panel.
    const double bottomSpace = fm.height() * 3 + 10;
    c.g.plotArea = QRectF(area.left() + c.layout.leftAxis, top, area.width() - c.layout.leftAxis - c.layout.rightAxis,
                          std::max(60.0, area.bottom() - bottomSpace - top));
    const QRectF &plot = c.g.plotArea;
    // A plot 400 high gives the residuals 112, the gap 10 and the voltages 278.
    const double gap = 10, residualHeight = std::max(60.0, plot.height() * 0.28);
    const QRectF upper(plot.left(), plot.top(), plot.width(), plot.height() - residualHeight - gap);
    // The residual panel has to be last, as the x axis puts its labels under the last one.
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
    // The unit already has its prefix, so the labels keep it as it is.
    c.residualPlan.keepUnit = true;
    c.residualPlan.guides = {0};
    // The strip's width depends on the panels' height, and that on the title and legend above. So
    // a first layout with the least width is measured and, if needed, done once more with a wider
    // left strip.
    c.layout.leftAxis = c.layout.rightAxis = AXIS_WIDTH;
    const std::vector<LegendEntry> entries = legendEntries(legend);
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
    // The clip keeps the curve inside the voltage panel; restore lifts it before the points are
    // drawn.
    p.save();
    p.setClipRect(c.vbd.panel);
    QPolygonF curve;
    // The 101 points include both ends of the axis: from 0 to 50 °C, k = 50 gives 25.
    for (int k = 0; k <= 100; ++k) {
        const double t = c.g.x0 + (c.g.x1 - c.g.x0) * k / 100.0;
        curve << QPointF(c.g.pixelOf(t), c.vbd.pixelOf(modelVbd(profile, t)));
    }
    p.setPen(QPen(MODEL, 1.5));
    p.drawPolyline(curve);
    p.restore();
}

// The points with their σ and spread, and their residuals (in mV) below.
void drawPoints(QPainter &p, const SipmProfile &profile, const CalibrationLayout &c)
{
    const CalibrationStats stats = calibrationStats(profile);
    for (int i = 0; i < profile.points.size(); ++i) {
        const SipmProfilePoint &pt = profile.points[i];
        const double sigma = stats.weightSigmaV[std::size_t(i)];
        const double x = c.g.pixelOf(pt.temperature);
        // A half-width in values as a length in pixels; abs is needed because pixels may run
        // against the values.
        const auto span = [](const ValueScale &s, double v, double half) { return std::abs(s.pixelOf(v + half) - s.pixelOf(v)); };
        errorBar(p, QPointF(x, c.vbd.pixelOf(pt.vbd)), span(c.vbd, pt.vbd, sigma), span(c.vbd, pt.vbd, spreadOf(pt)));
        if (i < profile.residualsV.size()) {
            const double r = iv::toMilli(profile.residualsV[i]); // the residual axis is in mV
            errorBar(p, QPointF(x, c.residual.pixelOf(r)), span(c.residual, r, iv::toMilli(sigma)),
                     span(c.residual, r, iv::toMilli(spreadOf(pt))));
        }
    }
}

// The crosshair: a line at the point nearest the pointer, and its values.
void drawPointReadout(QPainter &p, const SipmProfile &profile, const CalibrationLayout &c, QPointF pointer)
{
    if (!c.g.plotArea.contains(pointer) || profile.points.isEmpty())
        return;
    int nearest = 0;
    // Distance counts along the temperature axis alone, and of two equally near points the earlier
    // stays.
    for (int i = 1; i < profile.points.size(); ++i)
        if (std::abs(c.g.pixelOf(profile.points[i].temperature) - pointer.x())
            < std::abs(c.g.pixelOf(profile.points[nearest].temperature) - pointer.x()))
            nearest = i;
    const SipmProfilePoint &pt = profile.points[nearest];
    const CalibrationStats stats = calibrationStats(profile);
    const double px = c.g.pixelOf(pt.temperature);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
    p.drawLine(QPointF(px, c.g.plotArea.top()), QPointF(px, c.g.plotArea.bottom()));
    QStringList lines{QStringLiteral("T %1 ± %2 °C").arg(fixed(pt.temperature, 2), fixed(pt.temperatureSd, 2)),
                      QStringLiteral("Vbd %1 V").arg(fixed(pt.vbd, 4)),
                      QStringLiteral("σ %1 V (the fit's weight)").arg(fixed(stats.weightSigmaV[std::size_t(nearest)], 4)),
                      pt.vbdSpread ? QStringLiteral("spread ±%1 V").arg(fixed(*pt.vbdSpread, 4)) : QStringLiteral("spread -"),
                      QStringLiteral("model %1 V").arg(fixed(modelVbd(profile, pt.temperature), 4))};
    if (nearest < profile.residualsV.size())
        lines << QStringLiteral("residual %1 mV").arg(fixed(iv::toMilli(profile.residualsV[nearest]), 1));
    if (pt.vbdIld)
        lines << QStringLiteral("V_ILD %1 V").arg(fixed(*pt.vbdIld, 4));
    if (!pt.file.isEmpty())
        lines << pt.file;
    // Over the voltage panel the volts are read from the pointer's height. Over the residuals or
    // the gap that height is no voltage, so the model's value at the pointer's temperature is
    // shown instead.
    lines << QStringLiteral("pointer: %1 °C, %2 V")
                 .arg(fixed(c.g.xOf(pointer.x()), 2),
                      fixed(c.vbd.panel.contains(pointer) ? c.vbd.valueAt(pointer.y()) : modelVbd(profile, c.g.xOf(pointer.x())), 4));
    drawReadout(p, pointer, lines, c.g.plotArea);
}

} // namespace

// Later steps lie over earlier ones: the white ground, title and axes, then model, points and
// frames, and the readout on top. The legend is built once because layout and drawing have to see
// the same traces. The painter is handed back in the state it came with.
void paintCalibration(QPainter &p, const QRectF &area, const SipmProfile &profile, std::optional<QPointF> pointer)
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
    p.setRenderHint(QPainter::Antialiasing, false);
    if (pointer)
        drawPointReadout(p, profile, c, *pointer);
    p.restore();
}
