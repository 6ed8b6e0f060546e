/*
 * Draws a run through a QPainter and returns where things ended up. paintPlot works in a fixed
 * order: the title and legend come first, since their height decides where the panels start; then
 * each shown trace is reduced, the value ranges are taken from the visible points, and only then
 * can values be turned into pixels. After that it paints from back to front: bands, grids and
 * axes, traces, and the overlays. An optional ReductionCache carries the reduced points over to
 * the next call, while fullRange and xValues give callers the same x values that are drawn here.
 */
#include "plotpainter.h"

#include "reduction.h"
#include "ticks.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Pixels kept free on both sides of the panels for tick labels and the turned axis title. The
// label box in drawValueAxis is 24 narrower, 50 wide, and ends 6 from the panel, which leaves 18
// at the outer edge for the title.
constexpr double AXIS_WIDTH = 74;
// A step longer than this many typical steps counts as a gap: with a row each 1000 ms, anything
// over 3000 ms. bandSpans also divides by it to get one typical step back.
constexpr double GAP_STEPS = 3;
const QColor GRID(0xe4, 0xe4, 0xe4);
const QColor FRAME(0x80, 0x80, 0x80);
const QColor TEMP_NOT_OK_BAND(0xff, 0xd8, 0xa8, 150);
const QColor BIAS_OFF_BAND(0xc8, 0xc8, 0xc8, 140);

// Starts inverted, so the first add sets both ends and empty() is true until then.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool empty() const { return !(hi >= lo); }
};

// Maps a value to a pixel height, with lo at the panel's bottom because y grows downwards. In a
// panel 200 high with its bottom at 300, the value 5 on a scale of 0 to 10 lands at 200. hi must
// differ from lo, or pixelOf divides by zero.
struct Scale {
    QRectF panel;
    double lo = 0, hi = 1;
    double pixelOf(double v) const { return panel.bottom() - (v - lo) / (hi - lo) * panel.height(); }
};

QString localTimeText(double ms, const QString &format)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms))).toString(format);
}

QString valueText(double v)
{
    return QString::number(v, 'g', 6);
}

// Rows where a Yes/No column reads 0, as pixel spans merged where they touch.
std::vector<std::pair<double, double>> bandSpans(const RunData &run, const RunColumn &flag,
                                                 const PlotGeometry &g, double maxStep)
{
    std::vector<std::pair<double, double>> spans;
    const auto [begin, end] = rowsAround(run.timeMs, g.x0, g.x1);
    for (std::size_t i = begin; i < end; ++i) {
        // A NaN, a row without a value, is not equal to 0 and so gets no band.
        if (flag.values[i] != 0.0f)
            continue;
        // A row's state lasts until the next row. The run's last row has no next one, so its span
        // has no length and is widened to one pixel below.
        double next = i + 1 < run.rows() ? run.timeMs[i + 1] : run.timeMs[i];
        // Across a gap the state is not known, so the band covers one typical step only: with
        // maxStep at 3000 it ends 1000 ms after the row.
        if (maxStep > 0 && next - run.timeMs[i] > maxStep)
            next = run.timeMs[i] + maxStep / GAP_STEPS;
        const double a = std::max(g.pixelOf(run.timeMs[i]), g.plotArea.left());
        const double b = std::min(g.pixelOf(next), g.plotArea.right());
        if (b < a)
            continue;
        // Spans at most a pixel apart become one. The band colours are translucent, so overlapping
        // rectangles would show as darker stripes, and merging also keeps the number of rectangles
        // low when many rows share a pixel.
        if (!spans.empty() && a <= spans.back().second + 1)
            spans.back().second = std::max(spans.back().second, b);
        else
            spans.emplace_back(a, std::max(b, a + 1));
    }
    return spans;
}

void drawValueAxis(QPainter &p, const Scale &scale, bool left, const QString &title, bool grid)
{
    const QFontMetricsF fm(p.font());
    // Leaves 2.2 text heights for each tick: a panel 330 high with text 15 high gets at most 10.
    // Very low lanes still ask for two.
    const int maxTicks = std::max(2, int(scale.panel.height() / (fm.height() * 2.2)));
    const ValueTicks ticks = valueTicks(scale.lo, scale.hi, maxTicks);
    for (double v : ticks.values) {
        const double y = scale.pixelOf(v);
        if (grid) {
            p.setPen(QPen(GRID, 1));
            p.drawLine(QPointF(scale.panel.left(), y), QPointF(scale.panel.right(), y));
        }
        p.setPen(QPen(FRAME, 1));
        const QString label = tickLabel(v, ticks);
        const double x = left ? scale.panel.left() : scale.panel.right();
        p.drawLine(QPointF(x, y), QPointF(left ? x - 4 : x + 4, y));
        const QRectF box = left ? QRectF(x - AXIS_WIDTH + 18, y - fm.height() / 2, AXIS_WIDTH - 24, fm.height())
                                : QRectF(x + 6, y - fm.height() / 2, AXIS_WIDTH - 24, fm.height());
        p.setPen(Qt::black);
        p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
    }
    // A title longer than a short lane: its unit alone ("(mA)"), or cut.
    QString shown = title;
    if (fm.horizontalAdvance(shown) > scale.panel.height()) {
        const int open = int(title.lastIndexOf(u'('));
        shown = open >= 0 ? title.mid(open) : title;
        shown = fm.elidedText(shown, Qt::ElideRight, scale.panel.height());
    }
    p.save();
    const double x = left ? scale.panel.left() - AXIS_WIDTH + 2 : scale.panel.right() + AXIS_WIDTH - 2;
    // The origin moves to the outer edge at the panel's middle height before turning. After the
    // turn the text box's width runs along the panel's height and its height reaches inwards on
    // either side, so one rectangle serves both axes.
    p.translate(x, scale.panel.center().y());
    p.rotate(left ? -90 : 90);
    p.setPen(Qt::black);
    p.drawText(QRectF(-scale.panel.height() / 2, 0, scale.panel.height(), fm.height()), Qt::AlignCenter, shown);
    p.restore();
}

QString axisTitle(const std::vector<const TraceSpec *> &onAxis, const QString &fallback, const QString &unit)
{
    if (onAxis.size() == 1 && fallback.isEmpty())
        return onAxis.front()->name + (unit.isEmpty() ? QString() : " (" + unit + ")");
    return fallback;
}

// The row nearest x: by halving for times, by looking at each for a sweep's
// set points (which may go down).
std::size_t nearestRow(const std::vector<double> &xs, double x, bool sorted)
{
    if (!sorted) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < xs.size(); ++i)
            if (std::abs(xs[i] - x) < std::abs(xs[best] - x))
                best = i;
        return best;
    }
    // xs must not be empty; paintPlot checks the row count before calling. lower_bound finds the
    // first value not below x, and the step back is taken past the end or when the value before is
    // closer. In 10, 20, 30 the point 14 gives row 0, while 15, just between, stays at row 1.
    const auto it = std::lower_bound(xs.begin(), xs.end(), x);
    std::size_t i = std::size_t(it - xs.begin());
    if (i == xs.size() || (i > 0 && x - xs[i - 1] < xs[i] - x))
        i = i == 0 ? 0 : i - 1;
    return i;
}

// One segment of a dense trace as a vertical span per pixel column, each
// reaching back to where the column before ended so that the line has no
// break; a jump over empty columns is drawn as a line.
void fillColumnSpans(QPainter &p, const std::vector<QPointF> &segment, const PlotGeometry &g, const Scale &scale,
                     const QColor &color)
{
    long column = 0;
    double top = 0, bottom = 0;
    QPointF last;
    bool open = false;
    // Fills the column collected so far. Both ends are floored and one is added, so a flat span
    // still covers a pixel: 10.2 to 12.7 fills pixels 10, 11 and 12.
    auto flush = [&] {
        if (open)
            p.fillRect(QRectF(double(column), std::floor(top), 1, std::floor(bottom) - std::floor(top) + 1), color);
    };
    for (const QPointF &point : segment) {
        const QPointF at(g.pixelOf(point.x()), scale.pixelOf(point.y()));
        const long c = long(std::floor(at.x()));
        if (open && c == column) {
            top = std::min(top, at.y());
            bottom = std::max(bottom, at.y());
        } else {
            // The finished column must be filled before top, bottom and column are overwritten for
            // the new one.
            flush();
            if (open && c > column + 1) {
                // Uses the painter's current pen, which the caller has to set to the same colour.
                p.drawLine(last, at);
                top = bottom = at.y();
            } else {
                // Starts the new column at the last point's height: going from 100 in one column
                // to 140 in the next fills 100 to 140 there, so the line stays joined.
                top = std::min(open ? last.y() : at.y(), at.y());
                bottom = std::max(open ? last.y() : at.y(), at.y());
            }
            column = c;
            open = true;
        }
        last = at;
    }
    flush();
}

} // namespace

std::pair<double, double> fullRange(const RunData &run)
{
    if (const RunColumn *axis = run.sweepAxis()) {
        Range r;
        for (float v : axis->values)
            if (!std::isnan(v))
                r.add(v);
        if (r.empty())
            return {0, 1};
        // A fortieth of the range on each side, but at least 0.05 V: 0 to 40 V becomes -1 to 41,
        // and a single set point at 30 V still gets a range from 29.95 to 30.05.
        const double pad = std::max((r.hi - r.lo) / 40, 0.05);
        return {r.lo - pad, r.hi + pad};
    }
    if (run.rows() == 0)
        return {0, 1};
    // One row has no duration, so it is put in the middle of a minute; writePicture refuses a
    // range without width.
    if (run.rows() == 1)
        return {run.timeMs.front() - 30000, run.timeMs.front() + 30000};
    return {run.timeMs.front(), run.timeMs.back()};
}

const std::vector<double> &xValues(const RunData &run, std::vector<double> &storage)
{
    // A time run returns its own timeMs and leaves storage alone; a sweep returns storage, filled
    // with the set points widened to double. The result is a reference either way, so both run and
    // storage must outlive it.
    const RunColumn *axis = run.sweepAxis();
    if (!axis)
        return run.timeMs;
    storage.assign(axis->values.begin(), axis->values.end());
    return storage;
}

double gapStep(const RunData &run)
{
    // Zero switches gap detection off for a sweep, whose x values are set points and not times.
    return run.kind == RunKind::Sweep ? 0 : GAP_STEPS * run.typicalStepMs();
}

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
    if (run.rows() > 0)
        parts << QStringLiteral("started ") + localTimeText(run.timeMs.front(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The first line is added even when little is known about the run, so paintPlot can take
    // front() without a check. The command line, if there is one, follows as a line of its own.
    QStringList lines = {parts.join(QStringLiteral(" · "))};
    if (!run.command.isEmpty())
        lines << run.command;
    return lines;
}

PlotGeometry paintPlot(QPainter &p, const QRectF &area, const RunData &run, const std::vector<TraceSpec> &traces,
                       const PlotView &view, ReductionCache *cache)
{
    PlotGeometry g;
    g.x0 = view.x0;
    // An empty or reversed view is widened to one unit, so the x range has a width to divide by.
    g.x1 = view.x1 > view.x0 ? view.x1 : view.x0 + 1;
    const bool sweep = run.kind == RunKind::Sweep;

    p.save();
    p.fillRect(area, Qt::white);
    QFont font = p.font();
    // Set in pixels, not points, so that the layout does not depend on the device's resolution.
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetricsF fm(font);
    double top = area.top() + 6;

    // Title.
    const QStringList title = titleLines(run);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(14);
    p.setFont(bold);
    p.setPen(Qt::black);
    const QFontMetricsF boldMetrics(bold);
    p.drawText(QRectF(area.left() + 8, top, area.width() - 16, boldMetrics.height()), Qt::AlignLeft,
               boldMetrics.elidedText(title.front(), Qt::ElideRight, area.width() - 16));
    top += boldMetrics.height() + 2;
    p.setFont(font);
    for (int i = 1; i < title.size(); ++i) {
        p.drawText(QRectF(area.left() + 8, top, area.width() - 16, fm.height()), Qt::AlignLeft,
                   fm.elidedText(title[i], Qt::ElideMiddle, area.width() - 16));
        top += fm.height();
    }
    top += 4;

    // Legend: every trace, switched off ones grey; the bands after them.
    struct Swatch {
        QString text;
        int trace = -1;
        QColor band;
    };
    std::vector<Swatch> swatches;
    for (std::size_t i = 0; i < traces.size(); ++i)
        swatches.push_back({traces[i].name + (traces[i].unit.isEmpty() ? QString() : " (" + traces[i].unit + ")"),
                            int(i), {}});
    // A band's legend entry only where the run has the band.
    auto bandColumn = [&run, sweep](const char *name) -> const RunColumn * {
        // A null result means no band. It is used twice: the legend entry is left out here, and
        // the band loop further down skips the column.
        const RunColumn *flag = sweep ? nullptr : run.column(QString::fromLatin1(name));
        return flag && std::find(flag->values.begin(), flag->values.end(), 0.0f) != flag->values.end() ? flag
                                                                                                        : nullptr;
    };
    const RunColumn *tempOk = bandColumn("temp_ok");
    const RunColumn *biasOn = bandColumn("bias_on");
    if (tempOk)
        swatches.push_back({QStringLiteral("TempOK No"), -1, TEMP_NOT_OK_BAND});
    if (biasOn)
        swatches.push_back({QStringLiteral("bias off"), -1, BIAS_OFF_BAND});
    double lx = area.left() + AXIS_WIDTH;
    const double legendRight = area.right() - AXIS_WIDTH;
    for (const Swatch &s : swatches) {
        const double w = 26 + fm.horizontalAdvance(s.text) + 14;
        // The second condition keeps an entry that is wider than the whole row where it is.
        // Without it, such an entry at the start of a row would only leave an empty row above
        // itself.
        if (lx + w > legendRight && lx > area.left() + AXIS_WIDTH) {
            lx = area.left() + AXIS_WIDTH;
            top += fm.height() + 4;
        }
        const QRectF entry(lx, top, w, fm.height() + 2);
        const double cy = entry.center().y();
        if (s.trace >= 0) {
            const TraceSpec &t = traces[std::size_t(s.trace)];
            p.setPen(QPen(t.shown ? t.color : QColor(0xc0, 0xc0, 0xc0), 2, t.style));
            p.drawLine(QPointF(lx + 2, cy), QPointF(lx + 22, cy));
            p.setPen(t.shown ? Qt::black : QColor(0xa0, 0xa0, 0xa0));
            // The rectangle is returned with the trace's index, so a caller can find which trace a
            // click in the legend belongs to. Bands have no index and are not listed.
            g.legend.emplace_back(entry, s.trace);
        } else {
            p.fillRect(QRectF(lx + 2, cy - 5, 20, 10), s.band);
            p.setPen(Qt::black);
        }
        p.drawText(QRectF(lx + 26, top, w - 26, fm.height() + 2), Qt::AlignLeft | Qt::AlignVCenter, s.text);
        lx += w;
    }
    top += fm.height() + 10;

    // Panels: the main one, and a lane per other unit among the shown traces.
    std::vector<QString> lanes;
    for (const auto &t : traces)
        if (t.shown && t.axis == TraceAxis::Lane && std::find(lanes.begin(), lanes.end(), t.lane) == lanes.end())
            lanes.push_back(t.lane);
    // Room for the tick labels, the dates under them and the axis title.
    const double bottomSpace = fm.height() * 3 + 10;
    g.plotArea = QRectF(area.left() + AXIS_WIDTH, top, area.width() - 2 * AXIS_WIDTH,
                        std::max(40.0, area.bottom() - bottomSpace - top));
    const double laneGap = 10;
    // A lane wants a fifth of the height and at least 60, but all lanes with their gaps may take
    // no more than 60 percent, so the main panel keeps at least 40. At 600 high, two lanes get 120
    // each and leave 340; five lanes get 62 each and leave 240.
    const double laneHeight =
        lanes.empty() ? 0
                      : std::min(std::max(60.0, g.plotArea.height() * 0.2),
                                 (g.plotArea.height() * 0.6 - lanes.size() * laneGap) / double(lanes.size()));
    const double mainHeight = g.plotArea.height() - double(lanes.size()) * (laneHeight + laneGap);
    // The main panel must be first: the lane at index i in lanes is looked up as panel i + 1 when
    // the scales are made.
    g.panels.emplace_back(g.plotArea.left(), g.plotArea.top(), g.plotArea.width(), mainHeight);
    for (std::size_t i = 0; i < lanes.size(); ++i)
        g.panels.emplace_back(g.plotArea.left(), g.plotArea.top() + mainHeight + laneGap + double(i) * (laneHeight + laneGap),
                              g.plotArea.width(), laneHeight);

    // Each shown trace reduced to the plot's pixel columns; the axes' ranges from what is visible.
    std::vector<double> xStorage;
    const std::vector<double> &xs = xValues(run, xStorage);
    const double maxStep = gapStep(run);
    const int columns = std::max(1, int(std::ceil(g.plotArea.width())));
    std::vector<int> traceColumns;
    // Records what is drawn as a key for the cache. A trace that is off counts as -1, so switching
    // one in the legend forces a new reduction, whereas a change of colour does not.
    for (const auto &t : traces)
        traceColumns.push_back(t.shown ? t.column : -1);
    // The cached points hold only for the same view, width and traces. The run is recognised by
    // its address and row count, so this relies on a run changing by added rows and not by edits
    // to existing ones.
    const bool cached = cache && cache->run == &run && cache->rows == run.rows() && cache->x0 == g.x0
                        && cache->x1 == g.x1 && cache->columns == columns && cache->traceColumns == traceColumns;
    // The points are moved out of the cache and given back at the very end. A return added in
    // between would leave the cache with matching keys but no points.
    std::vector<ReducedTrace> reduced = cached ? std::move(cache->reduced) : std::vector<ReducedTrace>(traces.size());
    std::map<QString, Range> ranges; // "L", "R" or "lane:<key>"
    auto axisKey = [](const TraceSpec &t) {
        return t.axis == TraceAxis::Left ? QStringLiteral("L")
                                         : t.axis == TraceAxis::Right ? QStringLiteral("R") : "lane:" + t.lane;
    };
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceSpec &t = traces[i];
        if (!t.shown)
            continue;
        const RunColumn &column = run.columns[std::size_t(t.column)];
        if (sweep && !cached) {
            // A sweep is drawn point by point in the order measured, since its set points may go
            // down and cannot be reduced by pixel column. A missing value ends the segment, so the
            // line breaks there and is not drawn across.
            std::vector<QPointF> *segment = nullptr;
            for (std::size_t r = 0; r < run.rows(); ++r) {
                if (std::isnan(column.values[r]) || std::isnan(xs[r])) {
                    segment = nullptr;
                    continue;
                }
                if (!segment) {
                    reduced[i].segments.emplace_back();
                    segment = &reduced[i].segments.back();
                }
                segment->emplace_back(xs[r], column.values[r]);
            }
        } else if (!sweep) {
            if (!cached) {
                const std::vector<RowBlock> *blocks = nullptr;
                if (cache) {
                    // The blocks belong to one gap length and one set of columns. typicalStepMs,
                    // and with it maxStep, can change as a file grows, so all blocks are dropped
                    // when either differs. The list gets its full size here, before own refers to
                    // an element.
                    if (cache->blockStep != maxStep || cache->blocks.size() != run.columns.size()) {
                        cache->blockStep = maxStep;
                        cache->blocks.assign(run.columns.size(), {});
                    }
                    std::vector<RowBlock> &own = cache->blocks[std::size_t(t.column)];
                    extendBlocks(xs, column.values, maxStep, own);
                    blocks = &own;
                }
                reduced[i] = reduceTrace(xs, column.values, g.x0, g.x1, columns, maxStep, blocks);
            }
        }
        // Only points inside the view count, so neighbours just outside it do not stretch the
        // axis. The entry is created even when no point is visible, which is why an empty range is
        // handled below.
        Range &range = ranges[axisKey(t)];
        for (const auto &segment : reduced[i].segments)
            for (const QPointF &pt : segment)
                if (pt.x() >= g.x0 && pt.x() <= g.x1)
                    range.add(pt.y());
    }
    std::map<QString, Scale> scales;
    for (auto &[key, range] : ranges) {
        Scale s;
        s.panel = g.panels.front();
        if (key.startsWith(QLatin1String("lane:"))) {
            const auto it = std::find(lanes.begin(), lanes.end(), key.mid(5));
            // Skips the main panel at index 0.
            s.panel = g.panels[std::size_t(it - lanes.begin()) + 1];
        }
        // A shown trace without visible points still gets an axis, from 0 to 1.
        if (range.empty())
            range = {0, 1};
        std::tie(s.lo, s.hi) = paddedRange(range.lo, range.hi);
        // Keeps both 0 and 1 inside the lane with room around them, even when each visible status
        // is 0, so that marks do not sit on the frame.
        if (key == QLatin1String("lane:command_status"))
            std::tie(s.lo, s.hi) = std::pair(std::min(s.lo, -0.5), std::max(s.hi, 1.5));
        scales[key] = s;
    }

    // Bands behind everything: TempOK No, bias supply off.
    if (!sweep) {
        for (const auto &[flag, color] : {std::pair(tempOk, TEMP_NOT_OK_BAND), std::pair(biasOn, BIAS_OFF_BAND)}) {
            if (!flag)
                continue;
            for (const auto &[a, b] : bandSpans(run, *flag, g, maxStep))
                for (const QRectF &panel : g.panels)
                    p.fillRect(QRectF(a, panel.top(), b - a, panel.height()), color);
        }
    }

    // The x axis: grid lines through every panel, labels under the last.
    const QRectF &lastPanel = g.panels.back();
    const double labelY = lastPanel.bottom() + 4;
    if (sweep) {
        // One tick for each 80 pixels at most, as wide as the label boxes below: a plot 1452 wide
        // asks for up to 18.
        const ValueTicks ticks = valueTicks(g.x0, g.x1, std::max(2, int(g.plotArea.width() / 80)));
        for (double v : ticks.values) {
            const double x = g.pixelOf(v);
            p.setPen(QPen(GRID, 1));
            for (const QRectF &panel : g.panels)
                p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
            p.setPen(Qt::black);
            p.drawText(QRectF(x - 40, labelY, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop, tickLabel(v, ticks));
        }
        const RunColumn *axis = run.sweepAxis();
        p.drawText(QRectF(g.plotArea.left(), labelY + fm.height() * 1.6, g.plotArea.width(), fm.height()),
                   Qt::AlignHCenter, (axis && axis->name == QLatin1String("vbias_point_V"))
                                         ? QStringLiteral("Bias set point (V)")
                                         : traceName(axis ? axis->name : QString()) + QStringLiteral(" (V)"));
    } else {
        const int maxTicks = std::max(2, int(g.plotArea.width() / 90));
        const TimeTicks ticks = timeTicks(g.x0, g.x1, maxTicks, localOffsetSeconds(g.x0));
        for (std::size_t i = 0; i < ticks.ms.size(); ++i) {
            const double x = g.pixelOf(ticks.ms[i]);
            p.setPen(QPen(GRID, 1));
            for (const QRectF &panel : g.panels)
                p.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
            p.setPen(Qt::black);
            p.drawText(QRectF(x - 60, labelY, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, ticks.labels[int(i)]);
            if (!ticks.dates[int(i)].isEmpty())
                p.drawText(QRectF(x - 60, labelY + fm.height(), 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                           ticks.dates[int(i)]);
        }
        p.drawText(QRectF(g.plotArea.left(), labelY + fm.height() * 2, g.plotArea.width(), fm.height()),
                   Qt::AlignHCenter, QStringLiteral("Local time"));
    }

    // The value axes: volts left, degrees right, each lane's on the left.
    auto onAxis = [&traces](const QString &key, auto keyOf) {
        std::vector<const TraceSpec *> list;
        for (const auto &t : traces)
            if (t.shown && keyOf(t) == key)
                list.push_back(&t);
        return list;
    };
    // The right axis draws grid lines only when there is no left axis, because two scales would
    // lay two unrelated grids over each other. Lanes have a panel to themselves and draw their
    // own.
    for (const auto &[key, scale] : scales) {
        const auto list = onAxis(key, axisKey);
        if (key == QLatin1String("L"))
            drawValueAxis(p, scale, true, axisTitle(list, QStringLiteral("Voltage (V)"), QStringLiteral("V")), true);
        else if (key == QLatin1String("R"))
            drawValueAxis(p, scale, false, axisTitle(list, QStringLiteral("Temperature (°C)"), QStringLiteral("°C")),
                          !scales.count(QStringLiteral("L")));
        else
            drawValueAxis(p, scale, true, laneTitle(key.mid(5), traces), true);
    }
    p.setPen(QPen(FRAME, 1));
    p.setBrush(Qt::NoBrush);
    for (const QRectF &panel : g.panels)
        p.drawRect(panel);

    // The traces, each one path.
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const TraceSpec &t = traces[i];
        if (!t.shown)
            continue;
        const Scale &scale = scales[axisKey(t)];
        p.save();
        // Keeps steep lines and points outside the view out of the neighbouring panels and labels.
        // The extra pixel spares lines that run along the frame.
        p.setClipRect(scale.panel.adjusted(-1, -1, 1, 1));
        if (t.statusMarks) {
            for (const auto &segment : reduced[i].segments) {
                for (const QPointF &pt : segment) {
                    const QPointF at(g.pixelOf(pt.x()), scale.pixelOf(pt.y()));
                    // Zero is drawn as a green dot, any other status as a red cross, so failures
                    // differ in shape as well as colour.
                    if (pt.y() == 0) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(QColor(0x2c, 0x9a, 0x3c));
                        p.drawEllipse(at, 3.5, 3.5);
                    } else {
                        p.setPen(QPen(QColor(0xd0, 0x10, 0x10), 2));
                        p.drawLine(at + QPointF(-4, -4), at + QPointF(4, 4));
                        p.drawLine(at + QPointF(-4, 4), at + QPointF(4, -4));
                    }
                }
            }
            p.restore();
            continue;
        }
        std::size_t points = 0;
        for (const auto &segment : reduced[i].segments)
            points += segment.size();
        // A dense trace (more points than a third of the columns) on a
        // picture of pixels: each column's span filled at once, tens of times
        // faster than stroking the same lines, and the same pixels.
        const bool dense = double(points) > g.plotArea.width() / 3;
        const bool pixels = p.paintEngine() && p.paintEngine()->type() != QPaintEngine::SVG;
        // Filled spans cannot show dashes, so a dashed trace takes the path below however dense it
        // is. SVG does too, which keeps its lines as vectors.
        if (dense && pixels && t.style == Qt::SolidLine) {
            // Without antialiasing each span covers its pixels fully, and neighbouring columns
            // meet without a seam.
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(t.color, 1));
            for (const auto &segment : reduced[i].segments)
                fillColumnSpans(p, segment, g, scale, t.color);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.restore();
            continue;
        }
        QPainterPath path;
        for (const auto &segment : reduced[i].segments) {
            // A lone point between two gaps would draw nothing as a path with only a moveTo, so it
            // becomes a small circle.
            if (segment.size() == 1) {
                const QPointF at(g.pixelOf(segment.front().x()), scale.pixelOf(segment.front().y()));
                path.addEllipse(at, 1.2, 1.2);
                continue;
            }
            path.moveTo(g.pixelOf(segment.front().x()), scale.pixelOf(segment.front().y()));
            // Only points inside a flat stretch are dropped, not its ends: heights 5, 5, 5, 5, 7
            // draw the first, the fourth and the fifth, so the rise still starts at the right
            // place.
            for (std::size_t k = 1; k < segment.size(); ++k) {
                // A flat stretch (a set point) is one line, not a point per column.
                if (k + 1 < segment.size() && segment[k].y() == segment[k - 1].y()
                    && segment[k + 1].y() == segment[k].y())
                    continue;
                path.lineTo(g.pixelOf(segment[k].x()), scale.pixelOf(segment[k].y()));
            }
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(t.color, dense ? 1.0 : 1.6, t.style, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        // Marks each measured set point, since the line between them is only a connection.
        if (sweep) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.color);
            for (const auto &segment : reduced[i].segments)
                for (const QPointF &pt : segment)
                    p.drawEllipse(QPointF(g.pixelOf(pt.x()), scale.pixelOf(pt.y())), 3, 3);
        }
        p.restore();
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    if (run.rows() == 0) {
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.drawText(g.panels.front(), Qt::AlignCenter, QStringLiteral("No rows yet"));
    }

    if (view.box) {
        p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 1, Qt::DashLine));
        p.setBrush(QColor(0x1f, 0x5f, 0xbf, 40));
        // Normalised because a box dragged up or to the left has a negative width or height.
        p.drawRect(view.box->normalized());
    }

    // The crosshair: the time and every shown trace's value at the row nearest the pointer.
    if (view.pointer && g.plotArea.contains(*view.pointer) && run.rows() > 0) {
        // The crosshair snaps to a row: the line stands at that row's x, not at the pointer, and
        // the values come from the run itself, not from the reduced points.
        const std::size_t row = nearestRow(xs, g.xOf(view.pointer->x()), !sweep);
        QStringList lines;
        for (const auto &t : traces) {
            if (!t.shown)
                continue;
            const double v = run.columns[std::size_t(t.column)].values[row];
            lines << t.name + ": " + (std::isnan(v) ? QStringLiteral("-") : valueText(v))
                         + (t.unit.isEmpty() ? QString() : " " + t.unit);
        }
        const QString head = sweep ? QStringLiteral("set point %1 V").arg(valueText(xs[row]))
                                   : localTimeText(run.timeMs[row], QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        lines.prepend(head);
        const double px = g.pixelOf(xs[row]);
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1, Qt::DashLine));
        p.drawLine(QPointF(px, g.plotArea.top()), QPointF(px, g.plotArea.bottom()));
        double w = 0;
        for (const QString &line : lines)
            w = std::max(w, fm.horizontalAdvance(line));
        // The box sits 14 pixels right of and below the pointer and flips to the other side where
        // it would leave the plot. When flipped upwards, its top is held at the plot's top edge,
        // so the heading with the time stays visible.
        QRectF box(view.pointer->x() + 14, view.pointer->y() + 14, w + 12, lines.size() * fm.height() + 8);
        if (box.right() > g.plotArea.right())
            box.moveRight(view.pointer->x() - 14);
        if (box.bottom() > g.plotArea.bottom())
            box.moveBottom(std::max(g.plotArea.top() + box.height(), view.pointer->y() - 14));
        p.setPen(QPen(FRAME, 1));
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawRect(box);
        p.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(box.left() + 6, box.top() + 4 + i * fm.height(), w, fm.height()), Qt::AlignLeft,
                       lines[i]);
    }

    if (!view.message.isEmpty()) {
        const QRectF &panel = g.panels.front();
        const QRectF bound = fm.boundingRect(QRectF(0, 0, panel.width() - 24, 1000), Qt::TextWordWrap, view.message);
        // The box is 12 wider and 8 higher than the measured text, and the text is inset by the
        // same amounts, so it wraps exactly as it was measured.
        const QRectF box(panel.left() + 6, panel.bottom() - bound.height() - 14, bound.width() + 12, bound.height() + 8);
        p.setPen(QPen(QColor(0xb0, 0x60, 0x00), 1));
        p.setBrush(QColor(0xff, 0xf4, 0xe0, 235));
        p.drawRect(box);
        p.setPen(Qt::black);
        p.drawText(box.adjusted(6, 4, -6, -4), Qt::TextWordWrap, view.message);
    }
    p.restore();
    // Also runs when the cache was used, because the points were moved out of it above and have to
    // go back.
    if (cache) {
        cache->run = &run;
        cache->rows = run.rows();
        cache->x0 = g.x0;
        cache->x1 = g.x1;
        cache->columns = columns;
        cache->traceColumns = std::move(traceColumns);
        cache->reduced = std::move(reduced);
    }
    return g;
}
