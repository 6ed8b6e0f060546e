// evalkit: the command-line companion of the panel, for scripts and logs.
#include "frame/evalkit.h"
#include "output/output.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Before Qt opens anything of its own.
    reopenClosedStandardDescriptors();
    // QSerialPort's notifiers want a Qt application object; no event loop runs.
    QCoreApplication app(argc, argv);
    return runEvalkit(argc, argv);
}
