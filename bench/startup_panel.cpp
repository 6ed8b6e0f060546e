/*
 * Starts the application's own MainWindow under ShownProbe, which quits at its first paint.
 */
#include "app/mainwindow.h"
#include "startupprobe.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    ShownProbe probe(&window);
    window.show();
    return app.exec();
}
