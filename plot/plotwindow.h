#pragma once
// The window of evalkit-plot: the plot, the File menu (open, export PNG, SVG
// and the visible rows as CSV), following, and what was left out of the file
// in the status bar, and View > Log scale with a switch per value axis.

#include "plotwidget.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>

class QAction;
class QMenu;

class PlotWindow : public QMainWindow {
    Q_OBJECT
public:
    PlotWindow();
    // Empty on success, else the system's reason.
    QString openRun(const QString &path);
    // Traces (comma-separated names, as --log takes them) whose axis is on a log scale.
    void setLogNames(const QString &names);
    void setIvChoice(const IvChoice &choice) { m_plot->setIvChoice(choice); }

private:
    void updateStatus();
    void exportPicture(const QString &kind);
    void exportVisibleCsv();
    void chooseFile();
    void fillLogMenu();
    QString suggestedName(const QString &extension) const;

    PlotWidget *m_plot;
    RunSource *m_source = nullptr;
    QLabel *m_rows;
    QAction *m_follow;
    QComboBox *m_span;
    QMenu *m_logMenu;
    QString m_lastNotice;
};
