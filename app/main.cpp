#include "endofprogram.h"
#include "exitonsignals.h"
#include "mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The installed theme icon where there is one, else the one built in.
    app.setWindowIcon(QIcon::fromTheme("evalkit-panel", QIcon(":/icons/evalkit-panel.png")));
    MainWindow window;
    const auto stopSignals = exitOnStopSignals(window);
    window.show();
    return endOfProgram(window, app.exec());
}
