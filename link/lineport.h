#pragma once
// Line I/O on the kit's serial port. Every wait is cut into short slices and
// every pass of a read loop looks at a stop flag, so a thread blocked here
// never delays the end of the program by more than one slice, even while
// lines keep coming. Any port error other than a time-out is a failure (a
// hang-up shows as a read error, again and again, at once). A device that
// floods the port fails too: the port buffers at most READ_BUFFER_BYTES, a
// longer line fails, and so does a drain that cannot empty the input.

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
    // Far more than the kit ever sends unasked: it answers each command with
    // a few short lines, and the bridge carries about 11 KiB a second.
    static constexpr qint64 READ_BUFFER_BYTES = 64 * 1024;

    bool open(const QString &portName);
    // Why the last open failed, as the serial facility put it.
    QSerialPort::SerialPortError openError() const { return m_openError; }
    QString openErrorText() const { return m_openErrorText; }
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    // The port itself has failed since it was opened: an error other than a
    // time-out, a write that did not go out, or use while not open. A stop
    // request, a missing or endless reply is no failure of the port.
    bool failed() const { return m_failed; }

    // The bytes up to and including the next line feed, or what has arrived
    // when the read time-out passes first. Empty optional: the port failed,
    // the line outgrew READ_BUFFER_BYTES, or the stop flag was set.
    std::optional<QByteArray> readLine();
    bool write(const QByteArray &bytes);
    // Received bytes waiting to be read, or empty optional on a port failure.
    std::optional<qint64> bytesWaiting();
    // Reads and drops lines while bytes are waiting. Fails when the input is
    // still not empty after READ_BUFFER_BYTES or the read time-out.
    bool drain();
    // Reads and drops every byte until none has come for quietMs: what is
    // waiting and what still trickles in. Fails on a port failure, a stop
    // request, or bytes that keep coming for the read time-out.
    bool discardUntilQuiet(int quietMs);

    void setStopFlag(const std::atomic_bool *stop) { m_stop = stop; }
    // The stop flag is set: an exchange that fails now was cut short on purpose.
    bool stopRequested() const { return m_stop && m_stop->load(); }
    QSerialPort &port() { return m_port; }

private:
    bool waitForRead(int ms);
    // Records a failure of the port; returns false for the caller to return.
    bool portFailure()
    {
        m_failed = true;
        return false;
    }

    QSerialPort m_port;
    const std::atomic_bool *m_stop = nullptr;
    bool m_failed = false;
    QSerialPort::SerialPortError m_openError = QSerialPort::NoError;
    QString m_openErrorText;
};
