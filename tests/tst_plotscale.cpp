// evalkit-plot's drawing arithmetic: a trace reduced to pixel columns keeps
// every peak and every gap; axis ticks fall on round values in every range.
#include "plot/noteroom.h"
#include "plot/reduction.h"
#include "plot/ticks.h"
#include "plot/tracereducer.h"

#include <QSet>
#include <QtTest>
#include <cmath>

namespace {

// xs and ys run in parallel, one entry of each per row, so both must keep the same length. The
// values are floats, which is why the results are compared as floats later.
struct Series {
    std::vector<double> xs;
    std::vector<float> ys;
};

// n rows one apart, a slow wave with one spike up and one down.
Series wave(int n, int spikeUp, int spikeDown)
{
    // A negative index leaves that spike out. Any other index must be below n, as the vector
    // access is unchecked.
    Series s;
    for (int i = 0; i < n; ++i) {
        s.xs.push_back(i);
        // The argument grows by 1/500 a row, so in a short series the wave only rises: with 50 or
        // 100 rows the lowest value is row 0 and the highest is the last row. The expected lows
        // and highs rest on this.
        s.ys.push_back(float(std::sin(i / 500.0)));
    }
    if (spikeUp >= 0)
        s.ys[std::size_t(spikeUp)] = 100;
    if (spikeDown >= 0)
        s.ys[std::size_t(spikeDown)] = -100;
    return s;
}

// True for 1, 2 or 5 times a power of ten; step must be positive. For 0.002 the logarithm is about
// -2.7, the power 0.001 and m is 2. The 1e-9 guards an exact power whose logarithm comes out a
// hair below a whole number: floor would then drop a decade, m would be 10 and a round step would
// fail.
bool roundStep(double step)
{
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / power;
    return std::abs(m - 1) < 1e-6 || std::abs(m - 2) < 1e-6 || std::abs(m - 5) < 1e-6;
}

} // namespace

// Makes the struct usable as a test data column. It specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Series)

class TestPlotScale : public QObject {
    Q_OBJECT
private slots:
    // Qt Test ties a slot to its table by name alone: reduction_data() runs first, then
    // reduction() once for each row it added. Rename both together, or the test loses its rows.
    void reduction_data();
    void reduction();
    void valueTicks_data();
    void valueTicks();
    void timeTicks_data();
    void timeTicks();
    void dateShownWhereTheRunCrossesMidnight();
    void reducerKnowsARunReadAgain();
    void siLabels_data();
    void siLabels();
    void logTicks_data();
    void logTicks();
    void noteRoom_data();
    void noteRoom();
};

void TestPlotScale::reduction_data()
{
    QTest::addColumn<Series>("series");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("maxStep");
    QTest::addColumn<int>("segments");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // A column covers about 312 rows here, so picking single rows would miss both spikes; keeping
    // each column's lowest and highest value does not.
    QTest::newRow("a week's rows in 1920 columns: both spikes kept")
        << wave(600000, 123457, 400001) << 1920 << 3.0 << 1 << -100.0 << 100.0;
    // About 1000 rows share a column, and one column must return both extremes. The maxStep of 0
    // switches the gap rule off.
    QTest::newRow("spikes side by side in one column") << wave(10000, 5000, 5001) << 10 << 0.0 << 1 << -100.0 << 100.0;
    QTest::newRow("fewer rows than columns: every row") << wave(50, -1, -1) << 1000 << 3.0 << 1 << 0.0
                                                       << std::sin(49 / 500.0);
    Series gap = wave(100, -1, -1);
    // Row 49 stays at x = 49 and row 50 moves to 60, a step of 11 against the maxStep of 3, so the
    // trace breaks there once.
    for (auto &x : gap.xs)
        if (x >= 50)
            x += 10; // ten rows missing
    QTest::newRow("rows missing: a gap") << gap << 1000 << 3.0 << 2 << 0.0 << double(gap.ys.back());
    QTest::newRow("rows missing, in one column: still a gap") << gap << 2 << 3.0 << 2 << 0.0
                                                              << double(gap.ys.back());
    // The same rows with a maxStep of 0: the step of 11 no longer breaks the line.
    QTest::newRow("no gap rule: one line") << gap << 1000 << 0.0 << 1 << 0.0 << double(gap.ys.back());
    Series holes = wave(100, -1, -1);
    // The rows around a hole are only 2 apart, within the maxStep of 3, so the breaks must come
    // from the NaN itself. Two holes leave three segments: rows 0 to 29, 31 to 59 and 61 to 99.
    holes.ys[30] = holes.ys[60] = std::nanf("");
    QTest::newRow("empty cells: gaps") << holes << 1000 << 3.0 << 3 << 0.0 << double(holes.ys.back());
}

void TestPlotScale::reduction()
{
    QFETCH(Series, series);
    QFETCH(int, columns);
    QFETCH(double, maxStep);
    QFETCH(int, segments);
    QFETCH(double, low);
    QFETCH(double, high);
    // The range runs from the first x to the last, so no row falls outside the view and the
    // expected extremes hold for the whole series. front() and back() need at least one row.
    const ReducedTrace reduced = reduceTrace(series.xs, series.ys, series.xs.front(), series.xs.back(), columns, maxStep);
    // Block summaries change nothing in the result, only its speed.
    std::vector<RowBlock> blocks;
    extendBlocks(series.xs, series.ys, maxStep, blocks);
    const ReducedTrace quick =
        reduceTrace(series.xs, series.ys, series.xs.front(), series.xs.back(), columns, maxStep, &blocks);
    // With the two results equal, the checks below need to look at only one of them.
    QCOMPARE(quick.segments, reduced.segments);
    QCOMPARE(int(reduced.segments.size()), segments);
    // Both start beyond any value in the tables, so the first point replaces them.
    double lo = 1e300, hi = -1e300;
    // Counts the points of all segments together. For 600000 rows in 1920 columns the limit
    // checked at the end is 4 * 1922 = 7688.
    std::size_t points = 0;
    // Not reset between segments, so the segments must follow each other in x order too.
    double lastX = -1e300;
    for (const auto &segment : reduced.segments) {
        points += segment.size();
        for (const QPointF &p : segment) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
            QVERIFY(p.x() >= lastX); // in the order the rows came
            lastX = p.x();
        }
    }
    QCOMPARE(float(lo), float(low));
    QCOMPARE(float(hi), float(high));
    // At most four points a column (and a column more at each end of a segment).
    QVERIFY2(points <= std::min(series.xs.size(), std::size_t(4 * (columns + 2) * segments)),
             qPrintable(QString::number(points)));
}

void TestPlotScale::valueTicks_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    // Two ticks fit in this span only with a step of 0.001 or less, so the labels need at least
    // three decimals to differ.
    QTest::newRow("1 mV at 28.5 V") << 28.5 << 28.501;
    QTest::newRow("10 mV") << 28.49 << 28.5;
    QTest::newRow("a volt") << 27.6 << 28.6;
    QTest::newRow("0 to 50 V") << 0.0 << 50.0;
    QTest::newRow("-5 to 30 V") << -5.2 << 30.1;
    QTest::newRow("around zero") << -0.0004 << 0.0006;
    QTest::newRow("cold") << -20.3 << -19.7;
    QTest::newRow("TEC current") << 0.0 << 1400.0;
}

void TestPlotScale::valueTicks()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    for (const int maxTicks : {3, 6, 10}) {
        // The leading :: is needed: inside the class the test slot of the same name hides the free
        // function.
        const ValueTicks ticks = ::valueTicks(lo, hi, maxTicks);
        // One tick more than maxTicks is allowed, because n steps have n + 1 ticks when both ends
        // are round: 0 to 50 in steps of 10 gives six.
        QVERIFY2(ticks.values.size() >= 2 && int(ticks.values.size()) <= maxTicks + 1,
                 qPrintable(QString::number(ticks.values.size())));
        QVERIFY(roundStep(ticks.step));
        QSet<QString> labels;
        for (double v : ticks.values) {
            // The tolerance takes up rounding in the computed positions and is tiny against the
            // narrowest range, 0.001.
            QVERIFY(v >= lo - 1e-9 && v <= hi + 1e-9);
            const QString label = tickLabel(v, ticks);
            QVERIFY2(v < 0 || !label.startsWith(u'-'), qPrintable(label)); // never "-0"
            // Reads the label back as a number and compares it with the nearest multiple of the
            // step. A label with too few decimals fails: 28.5002 shown as "28.5" would not match.
            QCOMPARE(label.toDouble(), std::round(v / ticks.step) * ticks.step);
            labels << label;
        }
        // A set drops duplicates, so equal counts mean that no two ticks share a label.
        QCOMPARE(labels.size(), int(ticks.values.size()));
    }
}

void TestPlotScale::timeTicks_data()
{
    QTest::addColumn<double>("spanMs");
    QTest::addColumn<double>("stepMs"); // the round step chosen for 8 ticks
    // The start is a whole millisecond, so both ends are ticks: two, the fewest the test accepts.
    QTest::newRow("1 ms") << 1.0 << 1.0;
    QTest::newRow("40 ms") << 40.0 << 5.0;
    // Five steps; a step of 100 would make ten, more than the 8 asked for.
    QTest::newRow("1 s") << 1000.0 << 200.0;
    QTest::newRow("1 min") << 60000.0 << 10000.0;
    QTest::newRow("1 h") << 3600000.0 << 600000.0;
    QTest::newRow("1 day") << 86400000.0 << 3 * 3600000.0;
    QTest::newRow("a week") << 7 * 86400000.0 << 86400000.0;
    QTest::newRow("10 days") << 10 * 86400000.0 << 2 * 86400000.0;
}

void TestPlotScale::timeTicks()
{
    QFETCH(double, spanMs);
    QFETCH(double, stepMs);
    const double start = 1772625601234.0; // 2026-03-04T12:00:01.234Z
    // Offsets from UTC in seconds: none, one hour ahead, and five and a half hours behind. With
    // the last, three-hour ticks on the local clock fall at half past the hour in UTC, so rounding
    // in UTC would fail.
    for (const int offset : {0, 3600, -5 * 3600 - 1800}) {
        const TimeTicks ticks = ::timeTicks(start, start + spanMs, 8, offset);
        QCOMPARE(ticks.stepMs, stepMs);
        QVERIFY2(ticks.ms.size() >= 2 && ticks.ms.size() <= 9, qPrintable(QString::number(ticks.ms.size())));
        QSet<QString> labels;
        for (std::size_t i = 0; i < ticks.ms.size(); ++i) {
            QVERIFY(ticks.ms[i] >= start && ticks.ms[i] <= start + spanMs);
            // On the local clock's round values.
            QCOMPARE(std::fmod(ticks.ms[i] + offset * 1000.0, stepMs), 0.0);
            // Ticks a day apart share their time of day, so only label and date together can tell
            // them apart.
            labels << ticks.labels[int(i)] + ticks.dates[int(i)];
        }
        QCOMPARE(labels.size(), int(ticks.ms.size()));
    }
}

void TestPlotScale::dateShownWhereTheRunCrossesMidnight()
{
    // Four hours from 22:00 at offset 0 contain exactly one midnight.
    const double evening = 1772661600000.0; // 2026-03-04T22:00:00Z
    const TimeTicks ticks = ::timeTicks(evening, evening + 4 * 3600000.0, 8, 0);
    QCOMPARE(ticks.dates.value(0), QString("2026-03-04"));
    const int midnight = int(ticks.labels.indexOf("00:00"));
    // indexOf gives -1 when there is no such label. This check stops the test before that is used
    // as an index, and also rules out midnight as the first tick.
    QVERIFY(midnight > 0);
    QCOMPARE(ticks.dates[midnight], QString("2026-03-05"));
    // The second tick is still on the first evening, so its date is left blank rather than
    // repeated.
    QVERIFY(ticks.dates[1].isEmpty());
}

// The window keeps one reducer across paints. A run read again (a file
// replaced) may have the same rows, range and memory as the one before; its
// generation tells them apart, and the reducer draws the new values.
void TestPlotScale::reducerKnowsARunReadAgain()
{
    // Builds 100 rows, 1000 ms apart, with one column holding the same value throughout. Any point
    // drawn therefore tells which run it came from.
    auto run = [](float value) {
        auto data = std::make_unique<RunData>();
        data->kind = RunKind::TimeRun;
        data->columns.push_back({QStringLiteral("vbias_V"), false, {}, {}});
        for (int i = 0; i < 100; ++i) {
            data->timeMs.push_back(1000.0 * i);
            data->columns[0].values.push_back(value);
        }
        return data;
    };
    TraceSpec vbias;
    vbias.column = 0;
    vbias.name = QStringLiteral("vbias");
    const std::vector<TraceSpec> traces = {vbias};
    TraceReducer reducer;
    auto first = run(1);
    QCOMPARE(reducer.reduce(*first, traces, 0, 99000, 50)[0].segments[0][0].y(), 1.0);
    // Frees the first run before the second is built, so the allocator may hand out the same
    // memory again and an address could not tell the two apart.
    first.reset();
    const auto again = run(2);
    QCOMPARE(reducer.reduce(*again, traces, 0, 99000, 50)[0].segments[0][0].y(), 2.0);
}

// Tick labels in SI form with the unit, one prefix along a linear axis (the
// unit's own while it reads well), each its own on a log axis.
void TestPlotScale::siLabels_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label"); // linear; for lo <= 0 only
    QTest::newRow("a captured current: nA, not 0.0000004") << 0.0 << 4.2e-7 << "A" << 4e-7 << "400 nA";
    // Zero has no size to pick a prefix from, so the prefix has to come from the axis.
    QTest::newRow("zero on that axis") << 0.0 << 4.2e-7 << "A" << 0.0 << "0 nA";
    // The decimals follow the step, not the value: a step such as 0.05 needs two, so 28.5 keeps
    // its trailing zero.
    QTest::newRow("the bias") << 28.4 << 28.6 << "V" << 28.5 << "28.50 V";
    QTest::newRow("mA kept while it reads well") << 0.0 << 900.0 << "mA" << 800.0 << "800 mA";
    QTest::newRow("past 999 mA: amperes") << 0.0 << 1200.0 << "mA" << 1200.0 << "1.2 A";
    QTest::newRow("a deviation in mV") << -7.0 << 7.0 << "mV" << -5.0 << "-5 mV";
    QTest::newRow("2000 mV is 2 V, not a label too wide") << -100.0 << 2600.0 << "mV" << 2000.0 << "2 V";
    QTest::newRow("an opening ramp's deviation") << -2600.0 << -1400.0 << "mV" << -2500.0 << "-2.5 V";
    QTest::newRow("in a zoom: decimals of a volt") << 2000.0 << 2010.0 << "mV" << 2004.0 << "2.004 V";
    QTest::newRow("degrees take no prefix") << -20.5 << -19.5 << QString::fromUtf8("°C") << -20.0
                                            << QString::fromUtf8("-20.0 °C");
    QTest::newRow("counts") << 0.0 << 1200.0 << "" << 1200.0 << "1200";
    QTest::newRow("a tiny number without a unit: engineering") << 0.0 << 5e-7 << "" << 4e-7 << "400e-9";
    QTest::newRow("a large one") << 0.0 << 50000.0 << "" << 40000.0 << "40e3";
    QTest::newRow("megohms") << 0.0 << 5e6 << "Ohm" << 4e6 << "4 MOhm";
}

void TestPlotScale::siLabels()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(QString, unit);
    QFETCH(double, value);
    QFETCH(QString, label);
    const ValueTicks ticks = ::valueTicks(lo, hi, 5);
    QVERIFY(!ticks.values.empty());
    QCOMPARE(siTickLabel(value, ticks, unit), label);
}

void TestPlotScale::logTicks_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("five decades of current")
        << 1e-10 << 2e-5 << 8
        << QStringList{"100 pA", "1 nA", "10 nA", "100 nA", QString::fromUtf8("1 µA"), QString::fromUtf8("10 µA")};
    // Powers of ten alone would give two ticks, 1 nA and 10 nA; with 2 and 5 added there are six,
    // within the 8 allowed.
    QTest::newRow("under three decades: 1, 2, 5")
        << 1e-9 << 6e-8 << 8 << QStringList{"1 nA", "2 nA", "5 nA", "10 nA", "20 nA", "50 nA"};
    // Ten powers of ten lie in this range, against a limit of 6. Every second one from 1 pA leaves
    // five and ends at 100 µA, so 1 mA gets no tick.
    QTest::newRow("too many decades: every second") << 1e-12 << 1e-3 << 6
                                                    << QStringList{"1 pA", "100 pA", "10 nA", QString::fromUtf8("1 µA"), "100 µA"};
}

void TestPlotScale::logTicks()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(int, maxTicks);
    QFETCH(QStringList, labels);
    QStringList got;
    for (double v : ::logTicks(lo, hi, maxTicks))
        got << siLogLabel(v, "A");
    QCOMPARE(got, labels);
}

// A note goes to the first corner that covers no label and the fewest
// points: an I-V curve fills the lower left and upper right of its panel,
// V_LD's label sits at the top.
void TestPlotScale::noteRoom_data()
{
    QTest::addColumn<QList<QRectF>>("taken");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QPointF>("corner"); // the note's top left
    const QList<QPointF> curve{{20, 180}, {60, 170}, {100, 120}, {150, 40}, {190, 15}};
    // With no points anywhere all corners tie, and the top left wins.
    QTest::newRow("an empty panel: top left") << QList<QRectF>{} << QList<QPointF>{} << QPointF(4, 4);
    QTest::newRow("a rising curve: its empty top left") << QList<QRectF>{} << curve << QPointF(4, 4);
    // In the 200 by 200 panel a 60 by 30 note keeps 4 from the edges: 200 - 60 - 4 = 136 and 200 -
    // 30 - 4 = 166. The top right would cover one point of the curve, the bottom left two, the
    // bottom right none.
    QTest::newRow("a label at the top left: the bottom right, fewest points")
        << QList<QRectF>{{10, 6, 40, 12}} << curve << QPointF(136, 166);
    // The free corner covers two points, (20, 180) and (60, 170), and is still taken: keeping off
    // labels outranks keeping off points.
    QTest::newRow("labels in every corner but the bottom left, which has points")
        << QList<QRectF>{{10, 6, 40, 12}, {150, 6, 40, 12}, {150, 180, 40, 12}} << curve << QPointF(4, 166);
}

void TestPlotScale::noteRoom()
{
    QFETCH(QList<QRectF>, taken);
    QFETCH(QList<QPointF>, points);
    QFETCH(QPointF, corner);
    NoteRoom room;
    room.taken.assign(taken.begin(), taken.end());
    room.points.assign(points.begin(), points.end());
    const QRectF note = room.place(QRectF(0, 0, 200, 200), QSizeF(60, 30));
    QCOMPARE(note.topLeft(), corner);
    QCOMPARE(room.taken.back(), note); // and the next note keeps off it
}

// Runs with a core application and no GUI. The class is declared in this .cpp, so the moc output
// has to be included after it.
QTEST_GUILESS_MAIN(TestPlotScale)
#include "tst_plotscale.moc"
