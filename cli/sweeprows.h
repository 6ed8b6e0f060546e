#pragma once
// A sweep's CSV file: the log's "#" lines and columns, with the point's index
// and set point after time_utc and, at the end, the exit status of the
// point's command (empty when no command is run).

#include "csvfile.h"
#include "kitinfo.h"
#include "sweeplink.h"
#include "sweepoptions.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

std::vector<std::string> sweepColumns();

// Words as a POSIX shell reads them back: bare where that is safe, else in
// single quotes.
std::string shellWords(const std::vector<std::string> &words);

class CsvSweepRows : public sweep::SweepRows {
public:
    using Time = std::chrono::system_clock::time_point;
    // readingTime gives when the reading of the row being written was taken.
    CsvSweepRows(CsvFile &file, std::function<Time()> readingTime)
        : m_file(file), m_readingTime(std::move(readingTime))
    {
    }

    // The comment lines (the log's, one with the command line, one with the
    // sweep's options) and the header.
    bool writeStart(const KitInfo &kit, const sweep::SweepOptions &options, const std::vector<std::string> &commandLine,
                    Time start);
    bool writeRow(const sweep::Reading &reading, int point, double setPoint,
                  std::optional<int> commandStatus) override;
    // The errno of the first write that failed; 0 while none has.
    int writeError() const { return m_error; }

private:
    bool failed();

    CsvFile &m_file;
    std::function<Time()> m_readingTime;
    int m_error = 0;
};
