// Test helper: holds a serial port open, the way another program would, until
// its standard input closes.
#include <QCoreApplication>
#include <QSerialPort>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite))
        return 1;
    std::puts("open");
    std::fflush(stdout);
    while (std::getchar() != EOF) {}
    return 0;
}
