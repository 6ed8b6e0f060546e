#pragma once
// A window showing one drawing at its size (a calibration, several I-V
// sweeps), as the run's window shows a run: a crosshair with its readout
// under the pointer, File > Open, Export as PNG or SVG, and Quit. What File
// > Open chooses is shown here when it is of this window's kind (openHere),
// else in a window of its own kind.

#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <optional>

class PictureView : public QWidget {
public:
    // pointer: where the crosshair is, when the pointer is over the view.
    using Paint = std::function<void(QPainter &, const QRectF &, std::optional<QPointF> pointer)>;
    explicit PictureView(QWidget *parent);
    void setPaint(Paint paint);
    std::optional<QPointF> pointer() const { return m_pointer; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *) override;

private:
    Paint m_paint;
    std::optional<QPointF> m_pointer;
};

class PictureWindow : public QMainWindow {
    Q_OBJECT
public:
    PictureWindow();
    PictureView *view() const { return m_view; }

protected:
    // What the window shows: the file (for the window's title and an
    // export's suggested name), the SVG's title, the drawing.
    void showDrawing(const QString &path, const QString &title, PictureView::Paint paint);
    // Shows paths here when they are of this window's kind; false: not.
    virtual bool openHere(const QStringList &paths);

private:
    void exportPicture(const QString &kind);
    void chooseFiles();

    PictureView *m_view;
    PictureView::Paint m_paint;
    QString m_path, m_title;
};
