#pragma once
// The plot on screen: paintPlot in a widget, with the mouse and keys users of
// plotting tools expect. Wheel: zoom the x axis around the pointer, or a
// value axis when the pointer is over it; drag: pan; right-drag or
// Shift-drag: zoom to the box, both axes of the lane it is drawn in; double
// click or Home: the whole run, every axis fitted again; a legend entry: its
// trace on or off; the pointer: a crosshair with every value. Following
// keeps the last span of a growing run in view and stops when the user pans
// or zooms.

#include "ivsweep.h"
#include "plotpainter.h"
#include "runsource.h"

#include <QWidget>

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlotWidget(QWidget *parent = nullptr);

    void setSource(RunSource *source);
    const std::vector<TraceSpec> &traces() const { return m_traces; }
    const PlotView &view() const { return m_view; }
    void setMessage(const QString &message);
    // Whether a sweep of the bias with a current is drawn as an I-V curve, and its current's column.
    void setIvChoice(const IvChoice &choice);
    // The run as drawn: as read, or an I-V curve with its log-derivative added.
    const RunData &run() const;

    void showWholeRun();
    void setFollowing(bool on);
    bool following() const { return m_following; }
    void setFollowSpanMs(double ms);
    // Traces (by name) whose axis is drawn on a log scale, as --log gives them.
    void setLogNames(const QStringList &names);
    // Every value axis with a trace shown: its key and title, and whether it is on a log scale.
    struct AxisChoice {
        QString key, title;
        bool log = false;
    };
    std::vector<AxisChoice> axes() const;
    void setAxisLog(const QString &key, bool on);

signals:
    void followingChanged(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void runChanged();
    void userMovedView();
    void placeFollowedRange();
    const ValueScale *axisUnder(QPointF at) const;

    RunSource *m_source = nullptr;
    std::vector<TraceSpec> m_traces;
    PlotView m_view;
    PlotGeometry m_geometry;
    TraceReducer m_reducer;
    QStringList m_logNames;
    IvChoice m_iv;
    RunData m_run;           // the I-V curve drawn, when m_ownRun
    bool m_ownRun = false;
    QString m_tracesCurrent; // the I-V current the traces were made for (empty: none)
    QString m_message, m_ivProblem;
    bool m_whole = true;      // the view shows the whole run, and keeps doing so as it grows
    bool m_following = false;
    double m_followSpanMs = 10 * 60 * 1000.0;
    enum class Drag { None, Pan, Box } m_drag = Drag::None;
    QPointF m_dragStart;
    double m_dragX0 = 0, m_dragX1 = 0;
};
