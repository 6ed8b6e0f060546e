#include "calibrationpicture.h"

#include "plotstyle.h"
#include "ticks.h"

#include <QFile>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <functional>

using plotstyle::AXIS_WIDTH;

namespace {

const QColor POINTS(0x1f, 0x5f, 0xbf);
const QColor MODEL(0xd6, 0x27, 0x28);

double modelVbd(const SipmProfile &p, double celsius)
{
    const double dt = celsius - p.referenceTemperature;
    return p.vbd + (p.coefficient * dt + p.quadratic * dt * dt) / 1000.0;
}

// A linear axis: value to pixel within a panel's height.
struct Scale {
    double lo = 0, hi = 1;
    double at(const QRectF &panel, double v) const { return panel.bottom() - (v - lo) / (hi - lo) * panel.height(); }
};

// Ticks, grid and title of a value axis on the panel's left.
void valueAxis(QPainter &p, const QRectF &panel, const Scale &s, const QString &unit, const QString &title)
{
    const QFontMetricsF fm(p.font());
    const ValueTicks ticks = valueTicks(s.lo, s.hi, std::max(2, int(panel.height() / (fm.height() * 2.2))));
    for (double v : ticks.values) {
        const double y = s.at(panel, v);
        p.setPen(QPen(plotstyle::GRID, 1));
        p.drawLine(QPointF(panel.left(), y), QPointF(panel.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(panel.left() - AXIS_WIDTH + 18, y - fm.height() / 2, AXIS_WIDTH - 24, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, siTickLabel(v, ticks, unit));
    }
    p.save();
    p.translate(panel.left() - AXIS_WIDTH + 2, panel.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-panel.height() / 2, 0, panel.height(), fm.height()), Qt::AlignCenter, title);
    p.restore();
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

void paintCalibration(QPainter &p, const QRectF &area, const SipmProfile &profile)
{
    p.save();
    p.fillRect(area, Qt::white);
    QFont font = p.font();
    font.setPixelSize(plotstyle::FONT_PIXELS);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(plotstyle::TITLE_PIXELS);
    const QFontMetricsF fm(font), fmBold(bold);
    const QStringList title = calibrationTitle(profile);
    double top = area.top() + 6;
    p.setPen(Qt::black);
    p.setFont(bold);
    p.drawText(QRectF(area.left() + 8, top, area.width() - 16, fmBold.height()), Qt::AlignLeft,
               fmBold.elidedText(title[0], Qt::ElideRight, area.width() - 16));
    top += fmBold.height() + 2;
    p.setFont(font);
    p.drawText(QRectF(area.left() + 8, top, area.width() - 16, fm.height()), Qt::AlignLeft,
               fm.elidedText(title[1], Qt::ElideRight, area.width() - 16));
    top += fm.height() + 10;

    // Two panels over one temperature axis: Vbd, and the residuals below.
    const double bottomSpace = fm.height() * 3 + 10;
    const QRectF plot(area.left() + AXIS_WIDTH, top, area.width() - 2 * AXIS_WIDTH,
                      std::max(60.0, area.bottom() - bottomSpace - top));
    const double gap = 10, residualHeight = std::max(60.0, plot.height() * 0.28);
    const QRectF upper(plot.left(), plot.top(), plot.width(), plot.height() - residualHeight - gap);
    const QRectF lower(plot.left(), upper.bottom() + gap, plot.width(), residualHeight);

    const auto &points = profile.points;
    double tLo = INFINITY, tHi = -INFINITY, vLo = INFINITY, vHi = -INFINITY, rMax = 1.0;
    for (int i = 0; i < points.size(); ++i) {
        tLo = std::min(tLo, points[i].temperature);
        tHi = std::max(tHi, points[i].temperature);
        vLo = std::min(vLo, points[i].vbd - points[i].vbdSpread);
        vHi = std::max(vHi, points[i].vbd + points[i].vbdSpread);
        rMax = std::max(rMax, points[i].vbdSpread * 1000.0 + (i < profile.residualsMv.size() ? std::abs(profile.residualsMv[i]) : 0.0));
    }
    if (!(tHi >= tLo)) // no points: the model around its reference temperature
        tLo = profile.referenceTemperature - 10, tHi = profile.referenceTemperature + 10;
    const auto [x0, x1] = paddedRange(tLo, tHi);
    for (double t : {x0, x1}) {
        vLo = std::min(vLo, modelVbd(profile, t));
        vHi = std::max(vHi, modelVbd(profile, t));
    }
    const auto [y0, y1] = paddedRange(vLo, vHi);
    const Scale vs{y0, y1}, rs{-rMax * 1.15, rMax * 1.15};
    const auto px = [&](double t) { return plot.left() + (t - x0) / (x1 - x0) * plot.width(); };

    // The temperature axis, its grid through both panels.
    const ValueTicks tTicks = valueTicks(x0, x1, std::max(2, int(plot.width() / 80)));
    for (double t : tTicks.values) {
        p.setPen(QPen(plotstyle::GRID, 1));
        for (const QRectF &panel : {upper, lower})
            p.drawLine(QPointF(px(t), panel.top()), QPointF(px(t), panel.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(px(t) - 40, lower.bottom() + 4, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   siTickLabel(t, tTicks, QStringLiteral("°C")));
    }
    p.drawText(QRectF(plot.left(), lower.bottom() + 4 + fm.height() * 1.6, plot.width(), fm.height()), Qt::AlignHCenter,
               QStringLiteral("Temperature (°C)"));
    valueAxis(p, upper, vs, QStringLiteral("V"), QStringLiteral("Breakdown voltage (V)"));
    valueAxis(p, lower, rs, QStringLiteral("mV"), QStringLiteral("Residual (mV)"));
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1, Qt::DashLine));
    p.drawLine(QPointF(lower.left(), rs.at(lower, 0)), QPointF(lower.right(), rs.at(lower, 0)));

    // The model over the whole axis, a line or a curve.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(upper);
    QPolygonF curve;
    for (int k = 0; k <= 100; ++k) {
        const double t = x0 + (x1 - x0) * k / 100.0;
        curve << QPointF(px(t), vs.at(upper, modelVbd(profile, t)));
    }
    p.setPen(QPen(MODEL, 1.5));
    p.drawPolyline(curve);
    p.setClipping(false);

    // The points with their spread, and their residuals.
    p.setPen(QPen(POINTS, 1.5));
    p.setBrush(POINTS);
    for (int i = 0; i < points.size(); ++i) {
        const SipmProfilePoint &pt = points[i];
        const double half = std::abs(vs.at(upper, pt.vbd + pt.vbdSpread) - vs.at(upper, pt.vbd));
        errorBar(p, QPointF(px(pt.temperature), vs.at(upper, pt.vbd)), half);
        if (i < profile.residualsMv.size()) {
            const double r = profile.residualsMv[i];
            errorBar(p, QPointF(px(pt.temperature), rs.at(lower, r)),
                     std::abs(rs.at(lower, r + pt.vbdSpread * 1000.0) - rs.at(lower, r)));
        }
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(plotstyle::FRAME, 1));
    p.drawRect(upper);
    p.drawRect(lower);

    // The legend in the upper panel's corner.
    const QString measured = QStringLiteral("Vbd measured ± spread (%1 temperatures)").arg(points.size());
    const QString fitted = profile.quadratic != 0 ? QStringLiteral("fitted curve") : QStringLiteral("fitted line");
    const double w = std::max(fm.horizontalAdvance(measured), fm.horizontalAdvance(fitted)) + 40;
    const QRectF legend(upper.left() + 8, upper.top() + 8, w, fm.height() * 2 + 8);
    p.setPen(QPen(plotstyle::FRAME, 1));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(legend);
    p.setBrush(POINTS);
    p.setPen(QPen(POINTS, 1.5));
    p.drawEllipse(QPointF(legend.left() + 16, legend.top() + 4 + fm.height() / 2), 3.5, 3.5);
    p.setPen(QPen(MODEL, 1.5));
    p.drawLine(QPointF(legend.left() + 6, legend.top() + 4 + fm.height() * 1.5),
               QPointF(legend.left() + 26, legend.top() + 4 + fm.height() * 1.5));
    p.setPen(Qt::black);
    p.drawText(QRectF(legend.left() + 32, legend.top() + 4, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, measured);
    p.drawText(QRectF(legend.left() + 32, legend.top() + 4 + fm.height(), w, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, fitted);
    p.restore();
}
