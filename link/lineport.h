#pragma once
// Line I/O on the kit's serial port. Every wait is cut into short slices that
// also watch a stop flag, so a thread blocked here never delays the end of the
// program by more than one slice. Any port error other than a time-out is a
// failure (a hang-up shows as a read error, again and again, at once).

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <atomic>
#include <optional>

class LinePort {
public:
    static constexpr int BAUDRATE = 115200;
    static constexpr int READ_TIMEOUT_MS = 1000;
    static constexpr int WAIT_SLICE_MS = 20;

    bool open(const QString &portName);
    // Why the last open failed, as the serial facility put it.
    QSerialPort::SerialPortError openError() const { return m_openError; }
    QString openErrorText() const { return m_openErrorText; }
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    // The bytes up to and including the next line feed, or what has arrived
    // when the read time-out passes first. Empty optional: the port failed
    // (or the stop flag was set).
    std::optional<QByteArray> readLine();
    bool write(const QByteArray &bytes);
    // Received bytes waiting to be read, or empty optional on a port failure.
    std::optional<qint64> bytesWaiting();
    // Reads and drops lines while bytes are waiting.
    bool drain();

    void setStopFlag(const std::atomic_bool *stop) { m_stop = stop; }
    QSerialPort &port() { return m_port; }

private:
    bool stopRequested() const { return m_stop && m_stop->load(); }
    bool waitForRead(int ms);

    QSerialPort m_port;
    const std::atomic_bool *m_stop = nullptr;
    QSerialPort::SerialPortError m_openError = QSerialPort::NoError;
    QString m_openErrorText;
};
