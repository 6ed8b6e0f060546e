#pragma once
// Helpers for suites that run the panel or a port holder as a process of its
// own, possibly as an ordinary user.

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

inline bool runningAsRoot() { return ::geteuid() == 0; }

// Starts program; as root with asOrdinaryUser, as the user nobody instead
// (the test process itself keeps its rights).
inline void startProgram(QProcess &process, const QString &program, const QStringList &args, bool asOrdinaryUser)
{
    if (asOrdinaryUser && runningAsRoot()) {
        // nobody's Qt finds no home or runtime folder of its own otherwise.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", "/tmp");
        env.remove("XDG_RUNTIME_DIR");
        process.setProcessEnvironment(env);
        process.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + args);
    } else {
        process.start(program, args);
    }
}

// Reads the process's standard output line by line until one equals line;
// everything read so far is appended to seen.
inline bool waitForLine(QProcess &process, const QByteArray &line, QByteArrayList *seen = nullptr,
                        int timeoutMs = 20000)
{
    bool found = false;
    (void)QTest::qWaitFor(
        [&] {
            while (process.canReadLine()) {
                const QByteArray read = process.readLine().trimmed();
                if (seen)
                    seen->append(read);
                if (read == line)
                    found = true;
            }
            return found || process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

// True once the process has a handler of its own for signal (its handlers are
// installed, so the signal no longer takes the default action).
inline bool catchesSignal(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}
