/*
 * Reads each file to its end and turns it into a scan, returning at the first failure; scans
 * gathered before that stay in the result, so error has to be checked first.
 */
#include "scanfiles.h"

#include "runsource.h"

#include <QFileInfo>

ScanFiles readScanFiles(const QStringList &paths, const QString &currentColumn)
{
    ScanFiles files;
    for (const QString &path : paths) {
        RunSource source;
        if (const QString error = source.readToEnd(path); !error.isEmpty()) {
            files.error = QStringLiteral("cannot open %1: %2").arg(path, error);
            return files;
        }
        const RunData run = source.takeData();
        // Issues are collected before the tests below, so a file that then fails still reports its
        // unreadable lines.
        for (const ReadIssue &issue : run.issues)
            files.issues << QStringLiteral("%1:%2: %3").arg(path).arg(issue.line).arg(issue.reason);
        if (run.rows() == 0) {
            files.error = path + QStringLiteral(": no rows yet");
            return files;
        }
        auto scan = scanOf(run, QFileInfo(path).fileName(), currentColumn);
        if (const QString *why = std::get_if<QString>(&scan)) {
            files.error = path + QStringLiteral(": no I-V sweep to draw with the others: ") + *why;
            return files;
        }
        files.scans.push_back(std::move(std::get<ScanCurve>(scan)));
    }
    return files;
}
