#pragma once
// A CSV file that survives the program being killed: every line goes to the
// kernel in one write() on a descriptor opened O_APPEND, with no buffer in
// the program, so a kill -9 loses at most the line being written. The data
// reach the disk (fdatasync) at most once a second and at close, which
// bounds what a power cut loses without limiting the row rate.

#include <chrono>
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
    bool isOpen() const { return m_fd >= 0; }
    const std::string &path() const { return m_path; }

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
    bool writeLine(const std::string &line);

    int m_fd = -1;
    std::string m_path;
    std::chrono::steady_clock::time_point m_lastSync{};
};

// A field as CSV carries it: quoted, with inner quotes doubled, only when it
// holds a comma, a quote or a line break.
std::string csvField(const std::string &text);
