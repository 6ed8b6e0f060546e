#pragma once
// A CSV file that survives the program being killed: every line goes to the
// kernel in one write() on a descriptor opened O_APPEND, with no buffer in
// the program, so a kill -9 loses at most the line being written. The data
// reach the disk (fdatasync) at most once a second and at close, which
// bounds what a power cut loses without limiting the row rate. A line that
// cannot be written whole (a full disk) is cut off again, so the file ends
// with its last whole line.

#include <chrono>
#include <sys/types.h>
#include <string>
#include <vector>

class CsvFile {
public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile &) = delete;
    CsvFile &operator=(const CsvFile &) = delete;

    // Creates path, which must not exist yet (a log or sweep never overwrites or
    // appends to an older file). Empty on success, else why it failed.
    std::string create(const std::string &path);
    // Writes to standard output instead ("-"): each line goes out as it is
    // written; nothing is synced, closed or removed.
    void useStdout();
    bool isStdout() const { return m_stdout; }
    bool isOpen() const { return m_fd >= 0; }
    // The path, or "standard output".
    const std::string &path() const { return m_path; }
    // The errno of the last write, sync or close that failed.
    int error() const { return m_error; }

    // One line as it stands (a line feed is the caller's).
    bool writeLine(const std::string &line);
    // "# text" and a line feed.
    bool writeComment(const std::string &text);
    // The fields, quoted where they need it, joined by commas, ended by a
    // line feed; one write().
    bool writeRecord(const std::vector<std::string> &fields);

    // Syncs and closes; false when the last sync or the close failed.
    bool close();
    // Closes and removes the file: for a run that ended before it began.
    void discard();

private:
    bool failed();

    int m_fd = -1;
    bool m_stdout = false;
    std::string m_path;
    off_t m_size = 0; // the bytes of whole lines written
    int m_error = 0;
    std::chrono::steady_clock::time_point m_lastSync{};
};

// A field as CSV carries it: quoted, with inner quotes doubled, only when it
// holds a comma, a quote or a line break.
std::string csvField(const std::string &text);
