/*
 * Writes a sweep as CSV and fits what each point's command printed under a header that cannot
 * change once written. writeStart() writes the comment lines and, without capture, the header.
 * With capture the first writeRow() writes it, after capturedCells() has taken the column keys
 * from that point's output; m_headerWritten tells both whether the keys are still open. A failed
 * write goes through failed(), which keeps the first error for writeError().
 */
#include "sweeprows.h"

#include "run/owncommandline.h"

#include "capturedoutput.h"
#include "logrow.h"
#include "link/numbers.h"
#include "runformat/runcolumns.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

std::string volts(double value) { return numberText(value).toStdString(); }

std::string number(double value) { return numberText(value).toStdString(); }

} // namespace

// writeRow() inserts its cells at the same place and in the same order, so a column added here
// needs its cell there. Position 1 is just after time_utc.
std::vector<std::string> sweepColumns(bool overvoltage)
{
    std::vector<std::string> columns = logColumns();
    if (overvoltage)
        columns.insert(columns.begin() + 1, {runcolumns::POINT, runcolumns::OVERVOLTAGE_POINT, runcolumns::VBIAS_POINT,
                                                  runcolumns::VBD, runcolumns::TEMP_POINT});
    else
        columns.insert(columns.begin() + 1, {runcolumns::POINT, runcolumns::VBIAS_POINT});
    columns.emplace_back(runcolumns::COMMAND_STATUS);
    return columns;
}

// Returns false so that a write can end in "|| failed()". An errno of 0 becomes EIO, because
// writeError() uses 0 for no failure.
bool CsvSweepRows::failed()
{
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
    // Kept for the header and the rows, which must agree on the extra columns.
    m_overvoltage = options.compensation.has_value();
    // The step is written without its sign: 30 to 28 by -0.5 reads "vbias 30 to 28 step 0.5 V",
    // and the two ends show the direction.
    std::string sweep = std::string("sweep: ") + (m_overvoltage ? "overvoltage " : "vbias ") + volts(options.from)
                        + " to " + volts(options.to) + " step " + volts(std::abs(options.step)) + " V";
    if (const auto &p = options.compensation)
        sweep += ", vbd " + volts(p->breakdownRef) + " V at " + number(p->referenceTemp) + " °C, coefficient "
                 + number(iv::toMilli(p->k1VPerK)) + " mV/K, quadratic " + number(iv::toMilli(p->k2VPerK2)) + " mV/K², max_bias "
                 + volts(p->maxBias) + " V";
    sweep += ", settle_tol " + volts(options.settleTolerance)
                        + " V, hold " + volts(options.hold) + " s, max_rate " + volts(options.maxRate) + " V/s"
                        + (options.requireTempOk ? ", require_tempok" : "") + ", settle_timeout "
                        + volts(sweep::settleTimeoutFor(options)) + " s";
    if (options.commandTimeout)
        sweep += ", command_timeout " + volts(*options.commandTimeout) + " s";
    if (options.keepGoing)
        sweep += ", keep_going";
    if (m_output)
        sweep += ", capture";
    if (!m_file.writeComment(sweep))
        return failed();
    for (const auto &comment : m_comments)
        if (!m_file.writeComment(comment))
            return failed();
    if (m_output)
        return true; // the header names the captured columns: it waits for the first point
    m_headerWritten = true;
    return m_file.writeRecord(sweepColumns(m_overvoltage)) || failed();
}

bool CsvSweepRows::writeRow(const sweep::Reading &reading, int point, double setPoint,
                            std::optional<int> commandStatus, const std::optional<sweep::PointBias> &bias)
{
    std::vector<std::string> row = logRow(m_readingTime(), reading.status);
    // Without a bias the cells are left empty, not left out, so the row keeps its length. The
    // breakdown voltage is rounded to four decimals: 51.23456 becomes 512345.6, then 512346, then
    // 51.2346.
    if (m_overvoltage)
        row.insert(row.begin() + 1, {std::to_string(point), bias ? volts(bias->overvoltage) : std::string(),
                                     volts(setPoint), bias ? volts(std::round(bias->breakdown * 1e4) / 1e4) : std::string(),
                                     bias ? number(bias->temperature) : std::string()});
    else
        row.insert(row.begin() + 1, {std::to_string(point), volts(setPoint)});
    row.push_back(commandStatus ? std::to_string(*commandStatus) : std::string());
    // Cleared so that failed() cannot take an older, unrelated errno for the cause of a write
    // failure below.
    errno = 0;
    if (m_output) {
        // Must come before the header: on the first point this call fills m_keys, from which the
        // header is built. It returns one cell per key and then the note, the same order as the
        // header's last columns.
        const std::vector<std::string> cells = capturedCells(point);
        if (!m_headerWritten) {
            std::vector<std::string> header = sweepColumns(m_overvoltage);
            for (const auto &key : m_keys)
                header.push_back(capturedColumn(key));
            header.emplace_back(runcolumns::CAPTURE_NOTE);
            if (!m_file.writeRecord(header))
                return failed();
            m_headerWritten = true;
        }
        row.insert(row.end(), cells.begin(), cells.end());
    }
    return m_file.writeRecord(row) || failed();
}

std::vector<std::string> CsvSweepRows::capturedCells(int point)
{
    // The output is emptied as soon as it is read, so that the next point cannot be given this
    // point's values.
    const CapturedValues captured = readCapturedOutput(*m_output);
    m_output->clear();
    // The first point decides the columns for the whole file. If it printed nothing usable, the
    // only key is the empty one, and an object from a later point finds no column for its keys.
    if (!m_headerWritten) {
        for (const auto &[key, value] : captured.values)
            m_keys.push_back(key);
        if (m_keys.empty())
            m_keys.emplace_back(); // one column, "result", for what later points print
    }
    // Counts only points with no value at all; one whose values merely lack a column is not
    // counted.
    if (captured.values.empty())
        ++m_withoutCapture;
    std::vector<std::string> cells;
    std::string note = captured.problem;
    // With the keys counts and gain, a point that prints {"counts": 7, "x": 1} gets the cells "7"
    // and "" and the note "no result_gain; result_x not kept (not in the first point)".
    for (const auto &key : m_keys) {
        const auto found = std::find_if(captured.values.begin(), captured.values.end(),
                                        [&key](const auto &kv) { return kv.first == key; });
        if (found != captured.values.end()) {
            cells.push_back(number(found->second));
            continue;
        }
        cells.emplace_back();
        // The note already holds the reason why nothing was usable, so naming every missing column
        // would add nothing.
        if (captured.values.empty())
            continue;
        note += (note.empty() ? "" : "; ") + std::string("no ") + capturedColumn(key);
        // insert() reports true only for a key not yet in the set, so stderr hears of it once
        // while the note repeats in each row concerned.
        if (m_missingSaid.insert(key).second)
            std::fprintf(stderr, "evalkit: point %d: the command's output has no %s; its cells stay empty where "
                                 "it is missing (said once)\n", point, capturedColumn(key).c_str());
    }
    // A value without a column is dropped, as the header is already in the file; the note is its
    // only trace.
    for (const auto &[key, value] : captured.values)
        if (std::find(m_keys.begin(), m_keys.end(), key) == m_keys.end())
            note += (note.empty() ? "" : "; ") + capturedColumn(key) + " not kept (not in the first point)";
    cells.push_back(note);
    return cells;
}
