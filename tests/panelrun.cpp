// Test helper: the panel over one port listed as the kit's, with the stop
// signals installed as main installs them. It presses Autoconnect and prints,
// one line each, every box it closed ("box TITLE|TEXT") and then "connected"
// or "not connected". Connected, it runs the main loop and prints "ending"
// when Exit ends it; with --stuck, Exit leaves the main loop running, so a
// test can send a second signal while the program is ending.
#include "endofprogram.h"
#include "exitonsignals.h"
#include "testsupport.h"

#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const bool stuck = args.contains("--stuck");
    QTextStream out(stdout);

    const QList<PortEntry> ports{{args[1], "kit under test", "NI0TEST"}};
    MainWindow window([ports] { return ports; });
    window.setEndMainLoop([&out, stuck] {
        out << "ending" << Qt::endl;
        if (!stuck)
            QCoreApplication::quit();
    });
    const auto stopSignals = exitOnStopSignals(window);
    window.show();

    {
        BoxWatcher boxes;
        window.funAutoConnect();
        for (const SeenBox &box : boxes.boxes)
            out << "box " << box.title << '|' << box.text << Qt::endl;
    }
    if (!window.link().running()) {
        out << "not connected" << Qt::endl;
        return 1;
    }
    out << "connected" << Qt::endl;
    return endOfProgram(window, app.exec());
}
