// evalkit: the command-line companion of the panel, for scripts and logs.
#include "evalkit.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // QSerialPort's notifiers want a Qt application object; no event loop runs.
    QCoreApplication app(argc, argv);
    return runEvalkit(argc, argv);
}
