/*
 * Turns a run or any drawing into a file, building all the bytes in memory before one shared
 * helper writes them. A run's picture goes through the general drawing export, which picks SVG or
 * PNG by the name's ending and calls the paint function once over the full area. CSV rows are
 * filtered by the run's current x values. Each export returns an empty string on success, else the
 * reason.
 */
#include "exporter.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cmath>

namespace {

bool isSvg(const QString &path) { return path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed or short
    // write leaves an earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

QByteArray csvText(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n'))
        return text.toUtf8();
    QString quoted = text;
    // Quotes inside are doubled before the outer pair is added: a "b", c becomes "a ""b"", c".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

} // namespace

bool isPictureName(const QString &path)
{
    return isSvg(path) || path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

QString exportPicture(const QString &path, QSize size, const RunData &run, const std::vector<TraceSpec> &traces,
                      const PlotView &view)
{
    PlotView picture = view;
    // Set on a copy, so the caller's view keeps its own legend setting.
    picture.legendShownOnly = true;
    return exportDrawing(path, size, (view.title.isEmpty() ? titleLines(run) : view.title).join(QStringLiteral(" — ")),
                         [&](QPainter &painter, const QRectF &area) { paintPlot(painter, area, run, traces, picture); });
}

QString exportDrawing(const QString &path, QSize size, const QString &title,
                      const std::function<void(QPainter &, const QRectF &)> &paint)
{
    if (!isPictureName(path))
        return QStringLiteral("%1: the picture's name must end in .png or .svg").arg(path);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QByteArray bytes;
    if (isSvg(path)) {
        QBuffer buffer(&bytes);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(area);
        svg.setTitle(title);
        svg.setDescription(QStringLiteral("Drawn by evalkit-plot"));
        QPainter painter(&svg);
        paint(painter, area);
        // Ending the painter completes the SVG in the buffer; bytes must not be written out before
        // that.
        painter.end();
    } else {
        QImage image(size, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so the background is filled before painting.
        image.fill(Qt::white);
        QPainter painter(&image);
        paint(painter, area);
        painter.end();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return QStringLiteral("cannot encode %1 as PNG").arg(path);
    }
    return writeFile(path, bytes);
}

QString exportCsv(const QString &path, const RunData &run, double x0, double x1)
{
    QByteArray out;
    for (const QString &comment : run.comments)
        out += "# " + comment.toUtf8() + '\n';
    out += "time_utc";
    for (const auto &column : run.columns)
        out += ',' + csvText(column.name);
    out += '\n';
    std::vector<double> storage;
    const std::vector<double> &xs = xValues(run, storage);
    for (std::size_t r = 0; r < run.rows(); ++r) {
        // Written as a negated test so that a row whose x is NaN is dropped too; both ends of the
        // range are included.
        if (!(xs[r] >= x0 && xs[r] <= x1))
            continue;
        out += QDateTime::fromMSecsSinceEpoch(qint64(std::llround(run.timeMs[r])), Qt::UTC)
                   .toString(Qt::ISODateWithMs)
                   .toUtf8();
        for (const auto &column : run.columns) {
            // The comma comes before the value is looked at, so a NaN leaves an empty cell and
            // later columns stay aligned.
            out += ',';
            const float v = column.values[r];
            if (column.text)
                out += csvText(column.textAt(r));
            else if (!std::isnan(v))
                out += QByteArray::number(double(v), 'g', 7);
        }
        out += '\n';
    }
    return writeFile(path, out);
}
