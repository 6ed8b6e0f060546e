#pragma once
// A run read from a file or standard input and followed while it grows: the
// rows a running evalkit appends are read as they land (the file system's
// change notice, and a look every 50 ms where none comes); a last line
// without its line end waits for it. A file replaced (a new inode at the
// path) or cut below what was read is read again from its start.

#include "rundata.h"
#include "runreader.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

class RunSource : public QObject {
    Q_OBJECT
public:
    explicit RunSource(QObject *parent = nullptr);
    ~RunSource() override;

    // Opens path ("-": standard input) and reads what it holds. Empty on
    // success, else the system's reason ("No such file or directory").
    QString open(const QString &path);
    // Reads it all and stops (for --output): standard input to its end.
    QString readToEnd(const QString &path);

    const RunData &data() const { return *m_data; }
    // The run read, handed over without a copy, once readToEnd has read it
    // all; the source is left with no rows.
    RunData takeData();
    QString path() const { return m_path; }
    bool ended() const { return m_ended; } // standard input closed

signals:
    void grown();                     // rows were added
    void restarted(const QString &why); // the data were dropped and are read again

private:
    void poll();
    void readStdin();
    bool readMore(); // true when rows were added
    void restart(const QString &why);
    void closeFile();

    QString m_path;
    int m_fd = -1;
    bool m_stdin = false;
    bool m_ended = false;
    unsigned long long m_inode = 0, m_device = 0;
    long long m_offset = 0;
    std::unique_ptr<RunData> m_data;
    std::unique_ptr<RunReader> m_reader;
    QTimer m_timer;
    QFileSystemWatcher m_watcher;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
