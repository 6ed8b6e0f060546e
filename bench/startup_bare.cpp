/*
 * Shows an empty main window under ShownProbe, which ends the process at its first paint.
 */
#include "startupprobe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("bare");
    ShownProbe probe(&window);
    window.show();
    return app.exec();
}
