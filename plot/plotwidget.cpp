/*
 * Shows a growing run and turns mouse, wheel and keys into changes of the view. When the source
 * grows, runChanged chooses the run to draw, renews the traces if needed and places the x range;
 * the repaint then hands all of it to paintPlot. The geometry that comes back is kept, and the
 * mouse handlers use it to turn pixels into values, so they work on what was last painted.
 * m_following and m_whole decide whether growth moves the x range: following goes first, and with
 * both off the range stays where the user put it.
 */
#include "plotwidget.h"

#include "lanes.h"
#include "plotstyle.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

PlotWidget::PlotWidget(QWidget *parent) : QWidget(parent)
{
    // Moves must arrive with no button held, or the crosshair would follow the pointer only during
    // a drag.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(480, 320);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget, even before
    // there is a source.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PlotWidget::setSource(RunSource *source)
{
    // The source is not owned here. The caller deletes the old one, which also ends its connection
    // to runChanged.
    m_source = source;
    // With the old traces gone, runChanged has no switches to carry over from the previous run.
    m_traces.clear();
    m_whole = true;
    connect(source, &RunSource::grown, this, &PlotWidget::runChanged);
    runChanged();
}

void PlotWidget::setMessage(const QString &message)
{
    m_message = message;
    m_view.message = m_ivProblem.isEmpty() ? message : m_ivProblem + (message.isEmpty() ? "" : "\n" + message);
    update();
}

void PlotWidget::setIvChoice(const IvChoice &choice)
{
    m_iv = choice;
    if (m_source)
        runChanged();
}

// Needs a source when no copy is drawn; callers that may run before setSource test m_source first.
const RunData &PlotWidget::run() const { return m_ownRun ? m_run : m_source->data(); }

void PlotWidget::runChanged()
{
    // A sweep drawn as an I-V curve is a copy with its log-derivative added
    // (a sweep has few rows); any other run is drawn as read.
    m_ownRun = m_iv.allowed && !ivCurrentColumn(m_source->data(), m_iv.current).isEmpty();
    m_ivProblem.clear();
    if (m_ownRun) {
        // The copy is made afresh at each growth, so what makeIvSweep adds is never added twice.
        m_run = m_source->data();
        const QString path = m_source->path();
        makeIvSweep(m_run, m_iv, m_view,
                    path == QLatin1String("-") ? QStringLiteral("(standard input)") : QFileInfo(path).fileName());
    } else {
        // A run drawn as read must not keep the marks, notes or title of a curve drawn before it.
        m_run = RunData();
        m_view.xMarks.clear();
        m_view.xSpans.clear();
        m_view.laneNotes.clear();
        m_view.title.clear();
        m_view.readingMarks.clear();
        m_view.readingNote.clear();
        if (m_iv.allowed)
            m_ivProblem = ivCurrentProblem(m_source->data(), m_iv.current);
        if (!m_ivProblem.isEmpty())
            m_ivProblem = "--current " + m_ivProblem;
    }
    m_view.message = m_ivProblem.isEmpty() ? m_message : m_ivProblem + (m_message.isEmpty() ? "" : "\n" + m_message);
    const RunData &run = this->run();
    // New columns (a JSON line with a new key, a file read again): the
    // traces again, each keeping whether the user switched it off.
    // A sweep that has just become an I-V curve (its first currents came)
    // is drawn anew: its axes differ, and so does what is shown.
    std::vector<TraceSpec> traces = tracesOf(run);
    const bool becameIv = run.currentColumn != m_tracesCurrent;
    m_tracesCurrent = run.currentColumn;
    if (traces.size() != m_traces.size() || becameIv) {
        for (auto &t : traces) {
            // The names from setLogNames apply to a new trace, but an old trace of the same name
            // overrides them, so a log scale the user switched off stays off.
            t.log = t.log || m_logNames.contains(t.name);
            for (const auto &old : m_traces)
                if (old.name == t.name && !becameIv) {
                    t.shown = old.shown;
                    t.log = old.log;
                }
        }
        m_traces = std::move(traces);
    }
    if (m_following)
        placeFollowedRange();
    else if (m_whole)
        std::tie(m_view.x0, m_view.x1) = fullRange(run);
    update();
}

void PlotWidget::placeFollowedRange()
{
    const RunData &run = this->run();
    if (run.rows() == 0 || run.kind == RunKind::Sweep) {
        std::tie(m_view.x0, m_view.x1) = fullRange(run);
        return;
    }
    const double end = run.timeMs.back();
    // Never more than the run holds and never under a second, so a single row still gets a range.
    // With a span of 600000 ms and a run of 120000 ms, the view starts at the first row and ends
    // 3000 ms after the last.
    const double shown = std::max(std::min(m_followSpanMs, end - run.timeMs.front()), 1000.0);
    m_view.x0 = end - shown;
    m_view.x1 = end + shown / 40; // a little room after the last row
}

void PlotWidget::setLogNames(const QStringList &names)
{
    // Kept for traces that appear later. Names only switch a log scale on; leaving one out does
    // not switch it off.
    m_logNames = names;
    for (auto &t : m_traces)
        t.log = t.log || names.contains(t.name);
    update();
}

std::vector<PlotWidget::AxisChoice> PlotWidget::axes() const
{
    std::vector<AxisChoice> list;
    for (const AxisPlan &plan : axisPlans(m_traces)) {
        // The axis's title and its traces: "A: result_current".
        QStringList names;
        for (const auto &t : m_traces)
            if (t.shown && axisKey(t) == plan.key)
                names << t.name;
        list.push_back({plan.key, plan.title + ": " + names.join(QStringLiteral(", ")), plan.log});
    }
    return list;
}

void PlotWidget::setAxisLog(const QString &key, bool on)
{
    // Hidden traces of the axis change too, so the axis keeps one scale when they are shown again.
    for (auto &t : m_traces)
        if (axisKey(t) == key)
            t.log = on;
    m_view.yRanges.erase(key); // a zoom in the other scale means nothing in this one
    update();
}

// Tests the strip beside each panel, on the side the axis is drawn. The pointer leads into
// m_geometry and is good only until the next paint replaces it.
const ValueScale *PlotWidget::axisUnder(QPointF at) const
{
    for (const ValueScale &s : m_geometry.scales) {
        const double x0 = s.left ? s.panel.left() - s.axisWidth : s.panel.right();
        if (at.x() >= x0 && at.x() <= x0 + s.axisWidth && at.y() >= s.panel.top()
            && at.y() <= s.panel.bottom())
            return &s;
    }
    return nullptr;
}

void PlotWidget::showWholeRun()
{
    m_whole = true;
    m_view.yRanges.clear();
    setFollowing(false);
    std::tie(m_view.x0, m_view.x1) = fullRange(run());
    update();
}

void PlotWidget::setFollowing(bool on)
{
    // This return also ends the round trip with a switch that is connected both ways: its answer
    // to followingChanged finds the state already set.
    if (on == m_following)
        return;
    m_following = on;
    if (on) {
        // Stays off when following ends, so the view then holds still instead of jumping to the
        // whole run.
        m_whole = false;
        placeFollowedRange();
        update();
    }
    emit followingChanged(on);
}

void PlotWidget::setFollowSpanMs(double ms)
{
    m_followSpanMs = ms;
    if (m_following) {
        placeFollowedRange();
        update();
    }
}

void PlotWidget::userMovedView()
{
    m_whole = false;
    setFollowing(false);
}

void PlotWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_source) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    m_geometry = paintPlot(painter, QRectF(rect()), run(), m_traces, m_view, &m_reducer);
}

void PlotWidget::mousePressEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (event->button() == Qt::LeftButton) {
        for (const auto &[area, trace] : m_geometry.legend) {
            if (area.contains(at)) {
                // The legend holds indexes into m_traces. Returning here keeps a click on an entry
                // from starting a drag.
                m_traces[std::size_t(trace)].shown = !m_traces[std::size_t(trace)].shown;
                update();
                return;
            }
        }
    }
    if (!m_geometry.plotArea.contains(at))
        return;
    const bool box = event->button() == Qt::RightButton
                     || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    m_drag = box ? Drag::Box : event->button() == Qt::LeftButton ? Drag::Pan : Drag::None;
    m_dragStart = at;
    // A pan is measured from the range at the press, not from the last move, so rounding does not
    // add up.
    m_dragX0 = m_view.x0;
    m_dragX1 = m_view.x1;
}

void PlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    m_view.pointer = at;
    if (m_drag == Drag::Pan) {
        // On a plot 1000 pixels wide showing 100000 ms, a drag of 50 pixels to the right gives
        // 5000, and both ends move that much earlier.
        const double shift = (at.x() - m_dragStart.x()) / m_geometry.plotArea.width() * (m_dragX1 - m_dragX0);
        // A click with a slight tremble must not stop following.
        if (std::abs(at.x() - m_dragStart.x()) >= 2) {
            userMovedView();
            m_view.x0 = m_dragX0 - shift;
            m_view.x1 = m_dragX1 - shift;
        }
    } else if (m_drag == Drag::Box) {
        // The box stays within the panel it was started in.
        QRectF panel = m_geometry.plotArea;
        for (const QRectF &p : m_geometry.panels)
            if (p.contains(m_dragStart))
                panel = p;
        m_view.box = QRectF(m_dragStart, QPointF(std::clamp(at.x(), panel.left(), panel.right()),
                                                 std::clamp(at.y(), panel.top(), panel.bottom())));
    }
    update();
}

void PlotWidget::mouseReleaseEvent(QMouseEvent *)
{
    // A box up to 4 pixels wide counts as a click and is dropped; one that is wide but at most 4
    // high zooms the x axis alone.
    if (m_drag == Drag::Box && m_view.box && m_view.box->normalized().width() > 4) {
        // The box may be drawn in any direction. Once normalized, its bottom edge gives the low
        // value, as pixels count downwards.
        const QRectF box = m_view.box->normalized();
        const double x0 = m_geometry.xOf(box.left()), x1 = m_geometry.xOf(box.right());
        userMovedView();
        m_view.x0 = x0;
        m_view.x1 = x1;
        // Both axes: every value axis of the panel the box is in.
        if (box.height() > 4)
            for (const ValueScale &s : m_geometry.scales)
                if (s.panel.contains(box.center()))
                    m_view.yRanges[s.key] = {s.valueAt(box.bottom()), s.valueAt(box.top())};
    }
    m_view.box.reset();
    m_drag = Drag::None;
    update();
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    for (const auto &entry : m_geometry.legend)
        if (entry.first.contains(event->position()))
            return; // a quick second click on the legend is just a second toggle
    showWholeRun();
}

void PlotWidget::wheelEvent(QWheelEvent *event)
{
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || m_geometry.plotArea.isEmpty())
        return;
    // A wheel notch is 120 units: one notch up gives 0.8 of the range, one down 1.25.
    const double factor = std::pow(1.25, -steps);
    if (const ValueScale *axis = axisUnder(event->position())) {
        // Over a value axis: zoom it around the value under the pointer.
        ValueScale s = *axis;
        const double y = std::clamp(event->position().y(), s.panel.top(), s.panel.bottom());
        const double at = s.valueAt(y);
        // On a log scale the distance from the pointer's value is a ratio: around 10 with factor
        // 0.8, 1000 becomes about 398, while on a linear scale 20 becomes 18.
        auto scaled = [&](double v) {
            return s.log ? at * std::pow(v / at, factor) : at + (v - at) * factor;
        };
        const double lo = scaled(s.lo), hi = scaled(s.hi);
        // A range too narrow to tell its ends apart, or one that overflowed, is refused and the
        // last one stays.
        if (std::abs(hi - lo) > std::abs(at) * 1e-9 && std::isfinite(lo) && std::isfinite(hi))
            m_view.yRanges[s.key] = {lo, hi};
        update();
        return;
    }
    const double at = m_geometry.xOf(std::clamp(event->position().x(), m_geometry.plotArea.left(),
                                                m_geometry.plotArea.right()));
    const double span = (m_view.x1 - m_view.x0) * factor;
    const bool sweep = m_source && run().kind == RunKind::Sweep;
    if (span < (sweep ? 1e-4 : 10.0))
        return; // ten milliseconds (or 0.1 mV) across the plot is as far as the ticks go
    userMovedView();
    // The value under the pointer keeps its place: 0 to 100 zoomed by 0.8 around 50 becomes 10 to
    // 90.
    m_view.x0 = at - (at - m_view.x0) * factor;
    m_view.x1 = m_view.x0 + span;
    update();
}

void PlotWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Home) {
        showWholeRun();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlotWidget::leaveEvent(QEvent *)
{
    // Otherwise the crosshair would stay where the pointer left.
    m_view.pointer.reset();
    update();
}
