#include "exitonsignals.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    const auto stopSignals = exitOnStopSignals(window);
    window.show();
    const int result = app.exec();
    // A worker still running ends quietly; join it before the window goes.
    window.link().shutdown();
    return result;
}
