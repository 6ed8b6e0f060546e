// The floor for evalkit's start-up: a process that starts Qt, opens the port
// as evalkit does, prints one line and ends.
#include <QCoreApplication>
#include <QSerialPort>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    port.setBaudRate(115200);
    if (!port.open(QIODevice::ReadWrite))
        return 1;
    std::puts("open");
    return 0;
}
