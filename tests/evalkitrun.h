#pragma once
// Runs the evalkit program (EVALKIT_PATH, defined by the suite's target) as a
// user would and collects its exit code and output.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Run {
    int code = -1; // -1: killed by a signal or still running at the bound
    QString out, err;
};

inline void startEvalkit(QProcess &process, const QStringList &args, const QProcessEnvironment &env = {})
{
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(EVALKIT_PATH, args);
}

// Waits at most timeoutMs for the run to end; one still running is killed.
inline Run finish(QProcess &process, int timeoutMs = 60000)
{
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline Run evalkit(const QStringList &args, const QProcessEnvironment &env = {}, int timeoutMs = 60000)
{
    QProcess process;
    startEvalkit(process, args, env);
    return finish(process, timeoutMs);
}

inline Run evalkit(const QStringList &args, int timeoutMs) { return evalkit(args, QProcessEnvironment{}, timeoutMs); }
