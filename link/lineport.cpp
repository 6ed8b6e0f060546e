/*
 * Reads, writes and discards bytes on one QSerialPort, with a time limit on each loop. Reading
 * loops wait through waitForRead, and drain is built from bytesWaiting and readLine. Port errors
 * go through portFailure, which sets m_failed until the next open. A stop request or endless input
 * also ends a call without a result but leaves m_failed alone, so failed() tells the two apart.
 */
#include "lineport.h"

#include <QElapsedTimer>
#include <algorithm>

namespace {

bool isFailure(QSerialPort::SerialPortError error)
{
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

} // namespace

bool LinePort::open(const QString &portName)
{
    m_failed = false;
    m_port.setPortName(portName);
    m_port.setBaudRate(BAUDRATE);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(READ_BUFFER_BYTES);
    // A port that will not open is reported through m_openError and its text; m_failed stays
    // false.
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_openError = m_port.error();
        m_openErrorText = m_port.errorString();
        return false;
    }
    // A freshly opened port starts without bytes left over from earlier use.
    m_port.clear(QSerialPort::Input);
    return m_port.isOpen();
}

void LinePort::close()
{
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

bool LinePort::waitForRead(int ms)
{
    // error() keeps the last error until cleared, so an old one would be taken for a failure of
    // this wait.
    m_port.clearError();
    if (m_port.waitForReadyRead(ms))
        return true;
    if (isFailure(m_port.error()) || !m_port.isOpen())
        return portFailure();
    // True also covers a wait that timed out, so callers must look for bytes again and keep their
    // own time limit.
    return true;
}

std::optional<QByteArray> LinePort::readLine()
{
    if (!m_port.isOpen()) {
        portFailure();
        return std::nullopt;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (stopRequested())
            return std::nullopt;
        // Tested before the buffer limit, so a complete line is still delivered when the buffer is
        // full.
        if (m_port.canReadLine())
            return m_port.readLine();
        // A full buffer without a line feed: no kit sends such a line.
        if (m_port.bytesAvailable() >= READ_BUFFER_BYTES)
            return std::nullopt;
        const qint64 remaining = READ_TIMEOUT_MS - elapsed.elapsed();
        // On time-out the result may be a partial line or an empty array; a missing line feed
        // shows it.
        if (remaining <= 0)
            return m_port.readAll();
        // With 990 ms gone the wait is 10 ms, not a full slice, which keeps to the read time-out.
        if (!waitForRead(int(std::min<qint64>(remaining, WAIT_SLICE_MS))))
            return std::nullopt;
    }
}

bool LinePort::write(const QByteArray &bytes)
{
    // Once a stop is requested nothing more goes to the device.
    if (stopRequested())
        return false;
    if (!m_port.isOpen() || m_port.write(bytes) != bytes.size())
        return portFailure();
    QElapsedTimer elapsed;
    elapsed.start();
    // QSerialPort's write only buffers the bytes; this loop waits until they have been handed on.
    while (m_port.bytesToWrite() > 0) {
        if (stopRequested())
            return false;
        // Bytes that do not leave within the read time-out: a stuck port.
        if (elapsed.elapsed() > READ_TIMEOUT_MS)
            return portFailure();
        m_port.clearError();
        if (!m_port.waitForBytesWritten(WAIT_SLICE_MS) && isFailure(m_port.error()))
            return portFailure();
    }
    return true;
}

std::optional<qint64> LinePort::bytesWaiting()
{
    // Pulls in what the kernel already holds, without waiting.
    if (!m_port.isOpen()) {
        portFailure();
        return std::nullopt;
    }
    if (!waitForRead(0))
        return std::nullopt;
    return m_port.bytesAvailable();
}

bool LinePort::drain()
{
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 dropped = 0;
    for (;;) {
        if (stopRequested())
            return false;
        const auto waiting = bytesWaiting();
        if (!waiting)
            return false;
        if (*waiting == 0)
            return true;
        // Input that keeps coming faster than it is dropped: a broken or
        // wrong device, not the kit.
        if (dropped >= READ_BUFFER_BYTES || elapsed.elapsed() >= READ_TIMEOUT_MS)
            return false;
        // A last piece without a line feed holds this call until its time-out, then is dropped
        // like a line.
        const auto line = readLine();
        if (!line)
            return false;
        dropped += line->size();
    }
}

bool LinePort::discardUntilQuiet(int quietMs)
{
    if (!m_port.isOpen())
        return portFailure();
    QElapsedTimer elapsed, quiet;
    elapsed.start();
    quiet.start();
    for (;;) {
        if (stopRequested())
            return false;
        if (m_port.bytesAvailable() > 0) {
            m_port.readAll();
            quiet.restart();
        }
        // Each arrival restarts the quiet span: with quietMs 50 and a last byte at 30 ms, the call
        // succeeds at about 80 ms. quietMs must be shorter than READ_TIMEOUT_MS, or even a silent
        // line fails below.
        const qint64 quietLeft = quietMs - quiet.elapsed();
        if (quietLeft <= 0)
            return true;
        if (elapsed.elapsed() >= READ_TIMEOUT_MS)
            return false;
        if (!waitForRead(int(std::min<qint64>(quietLeft, WAIT_SLICE_MS))))
            return false;
    }
}
