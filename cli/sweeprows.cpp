/*
 * Writes a sweep's CSV file through CsvFile: writeStart() puts out the comment lines and the
 * header, and writeRow() then adds one record per call. The rows are the log's own with cells
 * added, and the first failed write leaves its error number in m_error.
 */
#include "sweeprows.h"

#include "logrow.h"
#include "numbers.h"

#include <cerrno>
#include <cmath>

namespace {

// The bare number without a unit; writeStart() uses it for seconds and rates as well.
std::string volts(double value) { return numberText(value).toStdString(); }

} // namespace

// The places of the added columns must match those writeRow() gives its cells: two after the first
// column, one at the end.
std::vector<std::string> sweepColumns()
{
    std::vector<std::string> columns = logColumns();
    columns.insert(columns.begin() + 1, {"point", "vbias_point_V"});
    columns.emplace_back("command_status");
    return columns;
}

std::string shellWords(const std::vector<std::string> &words)
{
    std::string line;
    for (const auto &word : words) {
        if (!line.empty())
            line += ' ';
        const bool bare = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                  "0123456789_@%+=:,./-")
                                               == std::string::npos;
        if (bare) {
            line += word;
            continue;
        }
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'. An empty word becomes ''.
        line += '\'';
        for (const char c : word)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

bool CsvSweepRows::failed()
{
    // Later failures keep the first error. EIO stands in when errno is 0, because an m_error of 0
    // means that no write failed.
    if (m_error == 0)
        m_error = errno != 0 ? errno : EIO;
    return false;
}

bool CsvSweepRows::writeStart(const KitInfo &kit, const sweep::SweepOptions &options,
                              const std::vector<std::string> &commandLine, Time start)
{
    for (const auto &comment : logPreamble(kit, start))
        if (!m_file.writeComment(comment))
            return failed();
    // A line break in an argument would end the comment line early.
    std::string command = shellWords(commandLine);
    for (char &c : command)
        if (c == '\n' || c == '\r')
            c = ' ';
    if (!m_file.writeComment("command: " + command))
        return failed();
    // The step is written as a size, and the time-out as the one in force: a hold of 40 s with a
    // time-out of 60 s gives 80 s.
    std::string sweep = "sweep: vbias " + volts(options.from) + " to " + volts(options.to) + " step "
                        + volts(std::abs(options.step)) + " V, settle_tol " + volts(options.settleTolerance)
                        + " V, hold " + volts(options.hold) + " s, max_rate " + volts(options.maxRate) + " V/s"
                        + (options.requireTempOk ? ", require_tempok" : "") + ", settle_timeout "
                        + volts(sweep::settleTimeoutFor(options)) + " s";
    if (options.commandTimeout)
        sweep += ", command_timeout " + volts(*options.commandTimeout) + " s";
    if (options.keepGoing)
        sweep += ", keep_going";
    if (!m_file.writeComment(sweep) || !m_file.writeRecord(sweepColumns()))
        return failed();
    return true;
}

bool CsvSweepRows::writeRow(const sweep::Reading &reading, int point, double setPoint,
                            std::optional<int> commandStatus)
{
    std::vector<std::string> row = logRow(m_readingTime(), reading.status);
    row.insert(row.begin() + 1, {std::to_string(point), volts(setPoint)});
    row.push_back(commandStatus ? std::to_string(*commandStatus) : std::string());
    // Cleared after the row is built and just before the write, so that failed() does not pick up
    // an older error.
    errno = 0;
    return m_file.writeRecord(row) || failed();
}
