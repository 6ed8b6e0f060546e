#include "bands.h"

#include "plotrange.h"
#include "reduction.h"
#include "runcolumns.h"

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

void drawBands(QPainter &p, const RunData &run, const std::vector<BandSpec> &bands, const PlotGeometry &g)
{
    const double maxStep = gapStep(run);
    for (const BandSpec &band : bands)
        for (const auto &[a, b] : bandSpans(run, band, g, maxStep))
            for (const QRectF &panel : g.panels)
                p.fillRect(QRectF(a, panel.top(), b - a, panel.height()), band.color);
}
