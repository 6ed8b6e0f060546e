/*
 * Turns one command line into the kit's reply. answer() first advances the physics, then checks
 * for a silent board, then tries the queries, and only then lets a refusal or a setting have its
 * turn. That order matters: a silent board changes no setting and uses up no refusal, and a query
 * leaves the refusals alone. The status lines are built from the shared physics state, then passed
 * through the fault overrides.
 */
#include "kitprotocol.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

namespace sim {

namespace {

std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.', whatever the global locale; a comma would
    // change the protocol's text.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

std::optional<double> number(const std::string &text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    if (in.fail())
        return std::nullopt;
    return value;
}

const char *yesNo(bool on) { return on ? "Yes" : "No"; }

// A switch command's argument: "0" or "1", nothing else.
std::optional<bool> flag(const std::string &arg)
{
    if (arg == "0" || arg == "1")
        return arg == "1";
    return std::nullopt;
}

} // namespace

std::string KitProtocol::answer(const std::string &line, Clock::time_point now)
{
    m_physics.advance(now);
    const bool tec = line.compare(0, 2, "1:") == 0;
    if (m_faults.silent(tec ? Board::Tec : Board::Power))
        return {};
    if (auto reply = answerQuery(line, now))
        return *reply;
    // A query is never refused, nor counted among the commands a refusal
    // takes before it starts.
    const bool query = !line.empty() && line.back() == '?';
    if (!query && m_faults.refuses(line))
        return "ERR\n";
    // "PVB 27.5" splits into PVB and 27.5. Without a space, substr(0, npos) keeps the whole line
    // as the word and the argument is empty, which no setting accepts.
    const auto space = line.find(' ');
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    return answerSetting(line.substr(0, space), arg);
}

std::optional<std::string> KitProtocol::answerQuery(const std::string &line, Clock::time_point now) const
{
    if (line == "PV?")
        return m_faults.reply(Reply::PowerIdentity, "VARNO NIVOR-PWR power board\n")
               + m_faults.reply(Reply::PowerVersion, "Firmware hash: 3f9a2c7e\n");
    if (line == "1:v?")
        return m_faults.reply(Reply::TecIdentity, "VARNO NIVOR-CTL TEC controller\n")
               + m_faults.reply(Reply::TecVersion, "Firmware hash: b41d08e5\n");
    if (line == "PSQ?")
        return m_faults.reply(Reply::StatusLine, statusLine()) + m_faults.reply(Reply::TecLine, tecLine(now))
               + m_faults.reply(Reply::ThirdLine, "END\n");
    return std::nullopt;
}

std::string KitProtocol::answerSetting(const std::string &word, const std::string &arg)
{
    KitState &s = m_physics.state();
    if (word == "PVB" && number(arg)) {
        s.vbiasSet = *number(arg);
        return "OK\n";
    }
    if (word == "1:ST" && number(arg)) {
        // Goes through the physics rather than writing the state directly, since a new set point
        // must restart the TempOK count.
        m_physics.setTemperatureSetPoint(*number(arg));
        return "OK\n";
    }
    bool *target = word == "PBE" ? &s.biasOn : word == "PAE" ? &s.ampsOn : word == "PDM" ? &s.darkMode : nullptr;
    const auto on = flag(arg);
    if (!target || !on)
        return "ERR\n";
    *target = *on;
    return "OK\n";
}

std::string KitProtocol::statusLine() const
{
    const KitState &s = m_physics.state();
    std::vector<std::string> fields = {
        fixed(s.vbias, 2), fixed(s.vbiasSet, 2),
        fixed(s.ampsOn ? (s.lowPower ? 4.86 : 5.0) : 0.0, 2), "5.00",
        fixed(s.ampsOn ? -5.0 : 0.0, 2), "-5.00",
        yesNo(s.ampsOn), yesNo(s.biasOn), yesNo(s.lowPower), yesNo(s.tempOk),
        yesNo(s.darkMode || s.autoMode), "No", yesNo(s.autoMode)};
    // Of the 13 fields, a count of 12 drops the last and 15 appends two "No"; the floor of 1 keeps
    // a negative count from becoming a huge size.
    fields.resize(std::size_t(std::max(1, m_faults.statusFieldCount())), "No");
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "; " : "") + fields[i];
    return line + '\n';
}

std::string KitProtocol::tecLine(Clock::time_point now) const
{
    const KitState &s = m_physics.state();
    // The offset goes into the text alone: s.temperature, and the TempOK derived from it, stay as
    // the physics left them.
    const double reading = s.temperature + m_faults.readingOffset(now);
    return "TEC: OK: " + fixed(reading, 2) + " C: " + fixed(s.tecCurrent, 0) + " mA: Tset: "
           + fixed(s.setTemperature, 2) + " C\n";
}

} // namespace sim
