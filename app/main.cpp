#include "endofprogram.h"
#include "exitonsignals.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    const auto stopSignals = exitOnStopSignals(window);
    window.show();
    return endOfProgram(window, app.exec());
}
