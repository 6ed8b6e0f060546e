#include "sweeprows.h"

#include "logrow.h"
#include "numbers.h"

#include <cerrno>

namespace {

std::string volts(double value) { return numberText(value).toStdString(); }

} // namespace

std::vector<std::string> sweepColumns()
{
    std::vector<std::string> columns = logColumns();
    columns.insert(columns.begin() + 1, {"point", "vbias_point_V"});
    columns.emplace_back("command_status");
    return columns;
}

bool CsvSweepRows::failed()
{
    if (m_error == 0)
        m_error = errno != 0 ? errno : EIO;
    return false;
}

bool CsvSweepRows::writeStart(const KitInfo &kit, const sweep::SweepOptions &options, Time start)
{
    for (const auto &comment : logPreamble(kit, start))
        if (!m_file.writeComment(comment))
            return failed();
    const std::string sweep = "sweep: vbias " + volts(options.from) + " to " + volts(options.to) + " step "
                              + volts(options.step) + " V, settle_tol " + volts(options.settleTolerance)
                              + " V, hold " + volts(options.hold) + " s, max_rate " + volts(options.maxRate)
                              + " V/s" + (options.requireTempOk ? ", require_tempok" : "");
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
    errno = 0;
    return m_file.writeRecord(row) || failed();
}
