// The real panel against the simulated kit in the same process: the port
// enumeration lists the kit's pseudo-terminal as a USB port whose serial
// number begins with "NI". Only the title says that the kit is simulated.
#include "endofprogram.h"
#include "exitonsignals.h"
#include "mainwindow.h"
#include "sim/simkit.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    sim::SimKit kit;
    const PortEntry port{QString::fromStdString(kit.slavePath()), "simulated kit", "NISIM0001"};
    MainWindow window([port] { return QList<PortEntry>{port}; });
    window.setWindowTitle(window.windowTitle() + " (simulated kit)");
    const auto stopSignals = exitOnStopSignals(window);
    window.show();
    return endOfProgram(window, app.exec());
}
