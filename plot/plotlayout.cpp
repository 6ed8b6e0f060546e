/*
 * Computes where a plot's title, legend and panels go, and then draws the title and legend from
 * that result. layOutPlot fixes the axis strips, has layOutTitleAndLegend stack the text from the
 * top down, and divides the height left over between the main panel and the lanes. The fonts
 * chosen during layout are kept in the PlotLayout, because the text was measured and cut with them
 * and must be drawn with them. Legend entries refer to traces by index, so drawing needs the same
 * trace list, in the same order, as the layout.
 */
#include "plotlayout.h"

#include "lanes.h"
#include "plotstyle.h"

#include <QDateTime>
#include <algorithm>
#include <QFontMetricsF>
#include <cmath>

using plotstyle::AXIS_WIDTH;

QStringList titleLines(const RunData &run)
{
    QStringList parts;
    parts << runWord(run) + (run.kitSerial.isEmpty() || run.kitSerial == QLatin1String("unknown")
                                 ? QString()
                                 : QStringLiteral(" of kit ") + run.kitSerial);
    if (!run.powerFirmware.isEmpty())
        parts << QStringLiteral("power firmware ") + run.powerFirmware;
    if (!run.tecFirmware.isEmpty())
        parts << QStringLiteral("TEC firmware ") + run.tecFirmware;
    // The start time is the first row's, so a run without rows has none; front() on an empty list
    // would be undefined.
    if (run.rows() > 0)
        parts << QStringLiteral("started ")
                     + QDateTime::fromMSecsSinceEpoch(qint64(std::llround(run.timeMs.front())))
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QStringList lines = {parts.join(QStringLiteral(" · "))};
    if (!run.command.isEmpty())
        lines << run.command;
    return lines;
}

// Reads the axis strips from layout, so the caller sets them first. title needs at least one line,
// since its front is taken unconditionally. Fonts, title and legend in layout are replaced.
double layOutTitleAndLegend(PlotLayout &layout, const QRectF &area, const QFont &base, const QStringList &title,
                            std::vector<LegendEntry> entries)
{
    const double leftAxis = layout.leftAxis, rightAxis = layout.rightAxis;
    layout.title.clear();
    layout.font = base;
    layout.font.setPixelSize(plotstyle::FONT_PIXELS);
    layout.titleFont = layout.font;
    layout.titleFont.setBold(true);
    layout.titleFont.setPixelSize(plotstyle::TITLE_PIXELS);
    const QFontMetricsF fm(layout.font), bold(layout.titleFont);
    double top = area.top() + 6;

    layout.title.emplace_back(QRectF(area.left() + 8, top, area.width() - 16, bold.height()),
                              bold.elidedText(title.front(), Qt::ElideRight, area.width() - 16));
    top += bold.height() + 2;
    // The later lines are cut in the middle, so that both the start and the end of a long command
    // stay readable.
    for (int i = 1; i < title.size(); ++i) {
        layout.title.emplace_back(QRectF(area.left() + 8, top, area.width() - 16, fm.height()),
                                  fm.elidedText(title[i], Qt::ElideMiddle, area.width() - 16));
        top += fm.height();
    }
    top += 4;

    // The legend's entries wrap at the right axis.
    double lx = area.left() + leftAxis;
    const double legendRight = area.right() - rightAxis;
    for (LegendEntry &e : entries) {
        // The 26 px hold the line or band sample and match the text offset in drawTitleAndLegend;
        // the 14 px separate this entry from the next.
        const double w = 26 + fm.horizontalAdvance(e.text) + 14;
        // With rows running from 60 to 740 px, a 150 px entry at 650 would end at 800, so it
        // starts a new row at 60. The second condition keeps an entry wider than a whole row where
        // it is when it is already first, instead of leaving an empty row above it.
        if (lx + w > legendRight && lx > area.left() + leftAxis) {
            lx = area.left() + leftAxis;
            top += fm.height() + 4;
        }
        e.area = QRectF(lx, top, w, fm.height() + 2);
        lx += w;
    }
    layout.legend = std::move(entries);
    // top is still that of the last legend row, so its height is added here, with a gap before the
    // panels.
    return top + fm.height() + 10;
}

PlotLayout layOutPlot(const QRectF &area, const QFont &base, const RunData &run, const std::vector<TraceSpec> &traces,
                      const std::vector<BandSpec> &bands, std::pair<double, double> axes)
{
    PlotLayout layout;
    // Set before layOutTitleAndLegend runs, which wraps the legend between these strips.
    layout.leftAxis = std::max(axes.first, AXIS_WIDTH);
    layout.rightAxis = std::max(axes.second, AXIS_WIDTH);
    const double leftAxis = layout.leftAxis, rightAxis = layout.rightAxis;
    // Legend: every trace, then the bands.
    std::vector<LegendEntry> entries;
    // Traces that are switched off are listed too, and keep their index; drawTitleAndLegend greys
    // them.
    for (std::size_t i = 0; i < traces.size(); ++i)
        entries.push_back({{}, traces[i].name + (traces[i].unit.isEmpty() ? QString() : " (" + traces[i].unit + ")"),
                           int(i), {}});
    for (const BandSpec &band : bands)
        entries.push_back({{}, band.legend, -1, band.color});
    const double top = layOutTitleAndLegend(layout, area, base, titleLines(run), std::move(entries));
    const QFontMetricsF fm(layout.font);

    // Panels: the main one, and a lane per other unit among the shown traces.
    layout.lanes = laneKeys(traces);
    const std::size_t lanes = layout.lanes.size();
    const double bottomSpace = fm.height() * 3 + 10;
    // The floor of 40 px keeps the height positive when the title and a long legend use up a small
    // area.
    layout.plotArea = QRectF(area.left() + leftAxis, top, area.width() - leftAxis - rightAxis,
                             std::max(40.0, area.bottom() - bottomSpace - top));
    const QRectF &plot = layout.plotArea;
    const double laneGap = 10;
    // A lane takes a fifth of the height, at least 60 px, but lanes and gaps together take at most
    // 60 %, which leaves the main panel 40 %. With 600 px and two lanes, the fifth is 120 and the
    // cap (360 - 20) / 2 = 170, so each lane gets 120 and the main panel 600 - 2 * 130 = 340.
    const double laneHeight = lanes == 0 ? 0
                                         : std::min(std::max(60.0, plot.height() * 0.2),
                                                    (plot.height() * 0.6 - double(lanes) * laneGap) / double(lanes));
    const double mainHeight = plot.height() - double(lanes) * (laneHeight + laneGap);
    layout.panels.emplace_back(plot.left(), plot.top(), plot.width(), mainHeight);
    for (std::size_t i = 0; i < lanes; ++i)
        layout.panels.emplace_back(plot.left(), plot.top() + mainHeight + laneGap + double(i) * (laneHeight + laneGap),
                                   plot.width(), laneHeight);
    return layout;
}

void drawTitleAndLegend(QPainter &p, const PlotLayout &layout, const std::vector<TraceSpec> &traces)
{
    p.setPen(Qt::black);
    p.setFont(layout.titleFont);
    for (std::size_t i = 0; i < layout.title.size(); ++i) {
        if (i == 1)
            p.setFont(layout.font);
        p.drawText(layout.title[i].first, Qt::AlignLeft, layout.title[i].second);
    }
    // Needed again for a title of one line, where the loop never reaches the switch to the plain
    // font.
    p.setFont(layout.font);
    for (const LegendEntry &e : layout.legend) {
        const double lx = e.area.left(), cy = e.area.center().y();
        if (e.trace >= 0) {
            const TraceSpec &t = traces[std::size_t(e.trace)];
            p.setPen(QPen(t.shown ? t.color : QColor(0xc0, 0xc0, 0xc0), 2, t.style));
            p.drawLine(QPointF(lx + 2, cy), QPointF(lx + 22, cy));
            p.setPen(t.shown ? Qt::black : QColor(0xa0, 0xa0, 0xa0));
        } else {
            p.fillRect(QRectF(lx + 2, cy - 5, 20, 10), e.band);
            p.setPen(Qt::black);
        }
        p.drawText(QRectF(lx + 26, e.area.top(), e.area.width() - 26, e.area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   e.text);
    }
}
