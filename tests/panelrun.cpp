// Test helper: the panel over the ports given, each listed as a kit's, with
// the stop signals installed as main installs them. It presses Autoconnect
// and prints one line each: "attempting" when the attempt starts, every box
// it closed ("box TITLE|TEXT"), then "connected" or "not connected" (and
// ends with 1). Lines on standard input act as the operator: "exit" presses
// Exit, "close" closes the window by its title-bar button. Exit prints
// "ending"; with --stuck it leaves the main loop running, so a test can send
// a second signal while the program is ending.
#include "app/endofprogram.h"
#include "app/exitonsignals.h"
#include "testsupport.h"

#include <QSocketNotifier>
#include <QTextStream>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool stuck = args.removeAll("--stuck") > 0;
    if (args.isEmpty())
        return 2;
    QTextStream out(stdout);

    QList<PortEntry> ports;
    for (const QString &port : args)
        ports.append({port, "kit under test", "NI0TEST"});
    MainWindow window([ports] { return ports; });
    window.setEndMainLoop([&out, stuck] {
        out << "ending" << Qt::endl;
        if (!stuck)
            QCoreApplication::quit();
    });
    const auto stopSignals = exitOnStopSignals(window);

    BoxWatcher boxes;
    QObject::connect(&window.link(), &DeviceLink::phaseChanged, &window, [&](LinkPhase from, LinkPhase to) {
        if (to == LinkPhase::Attempting)
            out << "attempting" << Qt::endl;
        if (from != LinkPhase::Attempting || to == LinkPhase::Ending)
            return;
        for (const SeenBox &box : boxes.boxes)
            out << "box " << box.title << '|' << box.text << Qt::endl;
        out << (to == LinkPhase::Connected ? "connected" : "not connected") << Qt::endl;
        if (to != LinkPhase::Connected)
            QCoreApplication::exit(1);
    });

    QSocketNotifier operatorInput(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&operatorInput, &QSocketNotifier::activated, &window, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            operatorInput.setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(line, int(n)).trimmed();
        if (command == "exit")
            window.funExit();
        else if (command == "close")
            window.close();
    });

    window.show();
    window.funAutoConnect();
    return endOfProgram(window, app.exec());
}
