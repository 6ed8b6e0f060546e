#pragma once
// A sweep's CSV file: the log's "#" lines and columns, with the point's index
// and set point after time_utc and, at the end, the exit status of the
// point's command (empty when no command is run). With --capture, what the
// command printed last follows: "result" for one number, "result_<key>" for
// each key of a JSON object (the keys of the first point), and capture_note,
// which says when a point's output was not usable; the header then waits for
// the first point.

#include "output/csvfile.h"
#include "run/kitinfo.h"
#include "sweep/sweeplink.h"
#include "sweep/sweepoptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// With overvoltage points, overvoltage_point_V comes before vbias_point_V
// (a plot draws a sweep against its first *_point_V column), and vbd_V and
// temp_point_C (Vbd at the temperature the point started at) after it.
std::vector<std::string> sweepColumns(bool overvoltage = false);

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
    bool writeRow(const sweep::Reading &reading, int point, double setPoint, std::optional<int> commandStatus,
                  const std::optional<sweep::PointBias> &bias) override;
    // Before writeStart: each row takes the command's output from *output
    // (and empties it).
    void captureFrom(std::shared_ptr<std::string> output) { m_output = std::move(output); }
    // Before writeStart: "#" lines to write after the sweep's own (a
    // calibration file's).
    void addComments(std::vector<std::string> comments) { m_comments = std::move(comments); }
    // The errno of the first write that failed; 0 while none has.
    int writeError() const { return m_error; }
    // With captureFrom: the rows whose command printed no usable value.
    int rowsWithoutCapture() const { return m_withoutCapture; }

private:
    bool failed();
    std::vector<std::string> capturedCells(int point);

    CsvFile &m_file;
    std::function<Time()> m_readingTime;
    int m_error = 0;
    std::shared_ptr<std::string> m_output;
    std::vector<std::string> m_comments;
    bool m_headerWritten = false;
    bool m_overvoltage = false;
    std::vector<std::string> m_keys;    // fixed by the first point
    std::set<std::string> m_missingSaid; // keys a point lacked, said once each
    int m_withoutCapture = 0;
};
