#include "bands.h"

#include "plotrange.h"
#include "reduction.h"
#include "runformat/runcolumns.h"

#include <algorithm>

namespace {

struct BandRow {
    const char *legend;
    QColor color;
    const char *column;
    const char *word;
};

const BandRow BANDS[] = {
    {"TempOK No", QColor(0xff, 0xd8, 0xa8, 150), runcolumns::TEMP_OK, ""},
    {"bias off", QColor(0xc8, 0xc8, 0xc8, 140), runcolumns::BIAS_ON, ""},
    // A track's readings that compensation held on or clamped.
    {"held", QColor(0xb8, 0xd4, 0xf0, 150), runcolumns::ACTION, "held"},
    {"clamped", QColor(0xf0, 0xb8, 0xd8, 150), runcolumns::ACTION, "clamped"},
};

} // namespace

bool BandSpec::covers(const RunData &run, std::size_t row) const
{
    const RunColumn &c = run.columns[std::size_t(column)];
    if (word.isEmpty())
        return c.values[row] == 0.0f;
    return c.textAt(row).startsWith(word);
}

std::vector<BandSpec> bandsOf(const RunData &run)
{
    std::vector<BandSpec> bands;
    if (run.kind == RunKind::Sweep)
        return bands;
    for (const BandRow &row : BANDS) {
        const int column = run.columnIndex(QString::fromLatin1(row.column));
        if (column < 0)
            continue;
        BandSpec band{QString::fromUtf8(row.legend), row.color, column, QString::fromUtf8(row.word)};
        for (std::size_t r = 0; r < run.rows(); ++r) {
            if (band.covers(run, r)) {
                bands.push_back(band);
                break;
            }
        }
    }
    return bands;
}

std::vector<std::pair<double, double>> bandSpans(const RunData &run, const BandSpec &band, const PlotGeometry &g,
                                                 double maxStep)
{
    std::vector<std::pair<double, double>> spans;
    const auto [begin, end] = rowsAround(run.timeMs, g.x0, g.x1);
    for (std::size_t i = begin; i < end; ++i) {
        if (!band.covers(run, i))
            continue;
        double next = i + 1 < run.rows() ? run.timeMs[i + 1] : run.timeMs[i];
        if (maxStep > 0 && next - run.timeMs[i] > maxStep)
            next = run.timeMs[i] + maxStep / GAP_STEPS;
        const double a = std::max(g.pixelOf(run.timeMs[i]), g.plotArea.left());
        const double b = std::min(g.pixelOf(next), g.plotArea.right());
        if (b < a)
            continue;
        if (!spans.empty() && a <= spans.back().second + 1)
            spans.back().second = std::max(spans.back().second, b);
        else
            spans.emplace_back(a, std::max(b, a + 1));
    }
    return spans;
}

namespace {

// A band's colour laid over an opaque one, as one opaque colour.
QColor over(const QColor &under, const QColor &band)
{
    const double a = band.alphaF();
    return QColor::fromRgbF(float(band.redF() * a + under.redF() * (1 - a)),
                            float(band.greenF() * a + under.greenF() * (1 - a)),
                            float(band.blueF() * a + under.blueF() * (1 - a)));
}

} // namespace

// The bands lie on the panels' white: each stretch between the ends of any
// band's spans is filled once, opaque, in the colour of the bands over it
// laid on white in order. That looks as the translucent bands drawn one over
// the other do, but an opaque fill is a copy where a translucent one blends
// every pixel (a week's TempOK band can cover the whole plot).
void drawBands(QPainter &p, const RunData &run, const std::vector<BandSpec> &bands, const PlotGeometry &g)
{
    const double maxStep = gapStep(run);
    std::vector<std::vector<std::pair<double, double>>> spans;
    std::vector<double> edges;
    for (const BandSpec &band : bands) {
        spans.push_back(bandSpans(run, band, g, maxStep));
        for (const auto &[a, b] : spans.back())
            edges.insert(edges.end(), {a, b});
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::size_t> at(bands.size(), 0); // per band: its first span not yet passed
    const auto fill = [&](double a, double b, const QColor &color) {
        for (const QRectF &panel : g.panels)
            p.fillRect(QRectF(a, panel.top(), b - a, panel.height()), color);
    };
    double start = 0;
    QColor pending; // of the stretch from start, while it has a band
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double middle = (edges[k] + edges[k + 1]) / 2;
        QColor color = Qt::white;
        bool covered = false;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            while (at[i] < spans[i].size() && spans[i][at[i]].second <= middle)
                ++at[i];
            if (at[i] < spans[i].size() && spans[i][at[i]].first <= middle) {
                color = over(color, bands[i].color);
                covered = true;
            }
        }
        if (pending.isValid() && (!covered || color != pending)) {
            fill(start, edges[k], pending);
            pending = QColor();
        }
        if (covered && !pending.isValid()) {
            start = edges[k];
            pending = color;
        }
    }
    if (pending.isValid())
        fill(start, edges.back(), pending);
}
