/*
 * Reads sweep files, has each one analysed for its Vbd and words the results as JSON, a table or
 * the text of a fit. analyseSweepPath loads a file and hands its text to analyseSweepFile, which
 * parses it with readSweepCurve, settles the ammeter zero, runs the analysis and then adds the
 * temperatures. What goes wrong on the way ends up in the problem of the returned ScanAnalysis, so
 * the writers further down also take failed results and show the reason. The fit texts work on a
 * finished fit and the scans it was made from.
 */
#include "vbdreport.h"

#include "link/compensation.h"
#include "runformat/csvfields.h"
#include "runformat/recordedzero.h"
#include "output/statusformat.h"
#include "ivcurve/numbertext.h"
#include "runformat/runcolumns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

namespace {

// A cell as strtod reads it (spaces before the number allowed, none after):
// from_chars for what evalkit writes, strtod for any other form it takes.
std::optional<double> cellNumber(const CsvFields &fields, int column)
{
    // A column of -1, one the header lacks, and a row too short to reach the column both read as
    // no number.
    if (column < 0 || column >= int(fields.size()) || fields[std::size_t(column)].empty())
        return std::nullopt;
    const std::string_view cell = fields[std::size_t(column)];
    double value = 0;
    // Counts only when the whole cell was consumed. A leading space or plus sign, or a value out
    // of range, fails here and goes on to strtod, which turns 1e999 into infinity; currentReading
    // depends on that to tell an overflow.
    if (const auto read = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        read.ec == std::errc() && read.ptr == cell.data() + cell.size())
        return value;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string text(cell);
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return value;
}

std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// JSON has no NaN or infinity, so a value that is not finite becomes null.
std::string jsonNumber(double value, int decimals)
{
    return std::isfinite(value) ? fixed(value, decimals) : std::string("null");
}

} // namespace

std::string biasColumn(VbdBias bias) { return bias == VbdBias::Measured ? runcolumns::VBIAS : runcolumns::VBIAS_POINT; }

namespace {

// A current cell of a row with a bias: the reading, or the kind of missing
// reading it is.
std::variant<double, iv::LeftOutKind> currentReading(const CsvFields &fields, int column)
{
    // A row that ends before the column counts as empty, as does a cell of spaces only. The column
    // itself is not negative here, because findColumns has refused a header without it.
    const bool empty = column >= int(fields.size()) || fields[std::size_t(column)].find_first_not_of(' ')
                                                           == std::string_view::npos;
    if (empty)
        return iv::LeftOutKind::Empty;
    const auto value = cellNumber(fields, column);
    // Only a positive infinity is an overflow: 1e999 goes on to the test below, while -1e999 is
    // taken as not a number.
    if (!value || std::isnan(*value) || *value == -HUGE_VAL)
        return iv::LeftOutKind::NotANumber;
    if (std::isinf(*value))
        return iv::LeftOutKind::Overflow; // the analysis refuses an infinite current among the points
    return *value;
}

// The header's columns; false with the curve's problem when one it needs is missing.
struct SweepColumns {
    // Positions in the header, -1 for a column it does not have.
    int current = -1, bias = -1, temp = -1;
};

bool findColumns(const std::vector<std::string> &header, const std::string &currentColumn, const std::string &column,
                 SweepColumns &at, SweepCurve &curve)
{
    const auto find = [&header](const std::string &name) {
        const auto found = std::find(header.begin(), header.end(), name);
        return found == header.end() ? -1 : int(found - header.begin());
    };
    // The temperature column may be missing: at.temp stays -1 and the rows get no temperature. The
    // bias and the current are required, and the bias is checked first, since a file without it is
    // no sweep at all.
    at = {find(currentColumn), find(column), find(runcolumns::TEMP)};
    if (at.bias < 0) {
        curve.problem = "no column " + column + ": not a sweep file";
        return false;
    }
    if (at.current < 0) {
        // Collects the columns that start with the result prefix, so the message can name what
        // --current could pick instead.
        std::string captured;
        for (const auto &name : header)
            if (name.rfind(runcolumns::RESULT, 0) == 0)
                captured += (captured.empty() ? "" : ", ") + name;
        curve.problem = "no column " + currentColumn
                        + (captured.empty() ? std::string(": was the sweep run with --capture?")
                                            : " (its captured columns: " + captured + "; see --current)");
        return false;
    }
    return true;
}

// Sorts a row into one of three places: leftOut counts those without a finite bias, missing keeps
// those with a bias but no usable current, and points gets the rest.
void readRow(const CsvFields &fields, const SweepColumns &at, SweepCurve &curve)
{
    // Counted before any test, so row numbers start at 1 and include the rows that are left out.
    const int row = ++curve.rows;
    const auto v = cellNumber(fields, at.bias);
    if (!v || !std::isfinite(*v)) {
        ++curve.leftOut;
        return;
    }
    const auto t = cellNumber(fields, at.temp);
    const double celsius = t && std::isfinite(*t) ? *t : iv::IvResult::NaN;
    // Taken before the current is looked at: a row with a bias but no current still adds to the
    // scan's temperature.
    if (std::isfinite(celsius))
        curve.temperatures.push_back(celsius);
    const auto reading = currentReading(fields, at.current);
    if (const auto *kind = std::get_if<iv::LeftOutKind>(&reading))
        curve.missing.push_back({*v, row, *kind});
    else
        curve.points.push_back({*v, std::get<double>(reading), row, celsius});
}

} // namespace

SweepCurve readSweepCurve(const std::string &text, const std::string &currentColumn, VbdBias bias,
                          const RowProgress &onRow)
{
    SweepCurve curve;
    // Counted only when someone listens. The total includes comment and header lines, so with
    // three comments, a header and 100 rows the last call reports 100 of 104.
    const int lines = onRow ? int(std::count(text.begin(), text.end(), '\n')) : 0;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    CsvFields fields;
    SweepColumns at;
    const std::string column = biasColumn(bias);
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            // A line "# key: value" above the header goes into about, the key starting after "# ";
            // a repeated key keeps its last value. Comments below the header are skipped.
            const std::size_t colon = line.find(": ");
            if (header.empty() && colon != std::string::npos && colon > 2)
                curve.about[line.substr(2, colon - 2)] = line.substr(colon + 2);
            continue;
        }
        if (line.empty() || line == "\r")
            continue;
        // The carriage return of a CRLF file is cut off here, or it would stick to the last
        // column's name and to each row's last cell.
        fields.split(std::string_view(line).substr(0, line.size() - (line.back() == '\r' ? 1 : 0)));
        if (header.empty()) {
            // Copied into strings, because fields is filled anew for each row.
            header.assign(fields.begin(), fields.end());
            if (!findColumns(header, currentColumn, column, at, curve))
                return curve;
            continue;
        }
        readRow(fields, at, curve);
        if (onRow)
            onRow(curve.rows, lines);
    }
    if (header.empty())
        curve.problem = "no header line: not a sweep file";
    else if (curve.rows == 0)
        curve.problem = "no rows";
    return curve;
}

namespace {

// The file's "# ammeter_zero_A:" line: the zero, nothing when the file has
// none, or why the line cannot be used.
std::variant<std::monostate, double, std::string> recordedZero(const std::map<std::string, std::string> &about)
{
    const auto line = about.find(runcolumns::AMMETER_ZERO);
    if (line == about.end())
        return std::monostate{};
    // The leading :: reaches the function of the same name outside this unnamed namespace; the
    // plain name would find this one first.
    auto zero = ::recordedZero(line->second, iv::MAX_AMMETER_ZERO);
    if (const auto *amperes = std::get_if<double>(&zero))
        return *amperes;
    return std::get<std::string>(std::move(zero));
}

// Must run after the analysis is stored in result, because it reads the peak temperature from
// there. Without measured temperatures it returns early and leaves the optional fields unset.
void takeTemperatures(const SweepCurve &curve, ScanAnalysis &result)
{
    const auto measured = iv::meanAndSd(curve.temperatures);
    if (!measured)
        return;
    result.scanTemperature = measured->mean;
    result.temperatureSd = measured->sd;
    const auto [low, high] = std::minmax_element(curve.temperatures.begin(), curve.temperatures.end());
    result.scanLowest = *low;
    result.scanHighest = *high;
    const double atPeak = result.analysis.peakTemperature;
    // The temperature at the peak is preferred, as the device may have drifted over the scan; the
    // scan's mean stands in when the analysis gave none.
    result.temperature = std::isfinite(atPeak) ? atPeak : measured->mean;
}

} // namespace

// file only labels the result; the content comes in text.
ScanAnalysis analyseSweepFile(const std::string &file, const std::string &text, const std::string &currentColumn,
                               VbdBias bias, const iv::IvSettings &settings, const RowProgress &onRow,
                               ZeroFrom zeroFrom)
{
    ScanAnalysis result;
    result.file = file;
    // Set before anything can fail, so that a result returned early still reports the settings
    // asked for.
    result.analysis.settings = settings;
    const SweepCurve curve = readSweepCurve(text, currentColumn, bias, onRow);
    if (!curve.problem.empty()) {
        result.problem = curve.problem;
        return result;
    }
    result.about = curve.about;
    // A copy, since a zero recorded in the file replaces the one in the settings. With no such
    // line the caller's zero stays; a line that cannot be used ends the analysis instead of
    // falling back to it.
    iv::IvSettings used = settings;
    if (zeroFrom == ZeroFrom::FileFirst) {
        const auto recorded = recordedZero(curve.about);
        if (const auto *problem = std::get_if<std::string>(&recorded)) {
            result.problem = *problem;
            return result;
        }
        if (const auto *zero = std::get_if<double>(&recorded))
            used.ammeterZero = *zero;
    }
    result.analysis = iv::analyseIvCurve(curve.points, curve.missing, used);
    takeTemperatures(curve, result);
    if (!result.analysis.ok()) {
        result.problem = result.analysis.problem;
        // Rows without a bias and rows without a current together: 3 and 2 out of 100 rows add "(5
        // of 100 rows ...)" to the problem.
        const int without = curve.leftOut + int(curve.missing.size());
        if (without > 0)
            result.problem += " (" + std::to_string(without) + " of " + std::to_string(curve.rows)
                              + " rows had no number for the bias or the current)";
    }
    return result;
}

ScanAnalysis analyseSweepPath(const std::string &path, const std::string &currentColumn, VbdBias bias,
                               const iv::IvSettings &settings, const RowProgress &onRow, ZeroFrom zeroFrom)
{
    // Opened as binary, so line endings arrive unchanged and readSweepCurve deals with the
    // carriage returns.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        ScanAnalysis result;
        result.file = path;
        result.analysis.settings = settings;
        result.problem = std::string(in ? "cannot be read: " : "cannot be opened: ") + std::strerror(errno);
        return result;
    }
    return analyseSweepFile(path, text.str(), currentColumn, bias, settings, onRow, zeroFrom);
}

namespace {

std::string quoted(const std::string &text) { return jsonString(QString::fromStdString(text)); }

// An absent value goes through NaN and so comes out as null.
std::string jsonOptional(const std::optional<double> &value, int decimals)
{
    return jsonNumber(value.value_or(iv::IvResult::NaN), decimals);
}

std::string jsonStrings(const std::vector<std::string> &texts)
{
    std::string out = "[";
    // A size above 1 means that something follows the opening bracket, so a comma is due; an empty
    // list gives [].
    for (const auto &text : texts)
        out += (out.size() > 1 ? "," : "") + quoted(text);
    return out + "]";
}

// These words are part of the JSON output, so changing one changes what its readers see.
const char *kindWord(iv::LeftOutKind kind)
{
    switch (kind) {
    case iv::LeftOutKind::Overflow: return "overflow";
    case iv::LeftOutKind::NotANumber: return "not-a-number";
    case iv::LeftOutKind::Empty: return "empty";
    case iv::LeftOutKind::Outlier: return "outlier";
    }
    return "";
}

std::string jsonLeftOut(const std::vector<iv::LeftOutReading> &readings)
{
    std::string out = "[";
    // Row numbers start at 1, so a reading whose row is 0 or less has no row to name and gets
    // null.
    for (const auto &r : readings)
        out += std::string(out.size() > 1 ? "," : "") + "{\"bias_V\":" + jsonNumber(r.bias, 4) + ",\"row\":"
               + (r.row > 0 ? std::to_string(r.row) : std::string("null")) + ",\"kind\":\"" + kindWord(r.kind) + "\"}";
    return out + "]";
}

std::string jsonSettings(const iv::IvSettings &settings)
{
    std::string out = "{";
    for (const auto &[key, value] : iv::settingsValues(settings))
        out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + iv::num(value, 6);
    return out + "}";
}

} // namespace

// One object on one line with a newline at its end, so results can be written one after another.
// Every key is present in each object; what is not known is null.
std::string vbdJson(const ScanAnalysis &r)
{
    const iv::IvResult &a = r.analysis;
    // Only a result with a Vbd can lack just its σ. A failed one gives its reason under problem
    // and leaves sigma_problem null.
    const bool sigmaMissing = r.ok() && !std::isfinite(a.vbdSigma);
    return "{\"file\":" + quoted(r.file) + ",\"vbd_V\":" + jsonNumber(a.vbd, 4)
           + ",\"vbd_sigma_V\":" + jsonNumber(a.vbdSigma, 5)
           + ",\"sigma_problem\":" + (sigmaMissing ? quoted(a.sigmaProblem) : std::string("null"))
           + ",\"vbd_spread_V\":" + jsonNumber(a.vbdSpread, 4) + ",\"vbd_ild_V\":" + jsonNumber(a.vbdIld, 4)
           + ",\"ild_slope\":" + jsonNumber(a.ildSlope, 3)
           + ",\"temperature_C\":" + jsonOptional(r.temperature, 3)
           + ",\"peak_temperature_spread_K\":" + jsonNumber(a.peakTemperatureSpread, 3)
           + ",\"scan_temperature_C\":" + jsonOptional(r.scanTemperature, 3)
           + ",\"temperature_sd_C\":" + jsonOptional(r.temperatureSd, 3)
           + ",\"scan_temperature_low_C\":" + jsonOptional(r.scanLowest, 3)
           + ",\"scan_temperature_high_C\":" + jsonOptional(r.scanHighest, 3)
           + ",\"points\":" + std::to_string(a.used) + ",\"below_floor\":" + std::to_string(a.belowFloor)
           + ",\"left_out\":" + jsonLeftOut(a.leftOut)
           + ",\"flags\":" + jsonStrings(a.flags) + ",\"notes\":" + jsonStrings(a.notes)
           + ",\"settings\":" + jsonSettings(a.settings)
           + ",\"problem\":" + (r.ok() ? std::string("null") : quoted(r.problem)) + "}\n";
}

namespace {

std::string temperatureCell(const ScanAnalysis &r)
{
    if (!r.temperature)
        return "-";
    return fixed(*r.temperature, 2) + " ± " + fixed(r.temperatureSd.value_or(0.0), 2);
}

// The last column: why there is no Vbd, or what to look at.
std::string noteCell(const ScanAnalysis &r)
{
    const iv::IvResult &a = r.analysis;
    if (!r.ok())
        return "no Vbd: " + r.problem;
    std::string note;
    // The colon at the end of note marks the first flag. Two flags and a missing σ read "flagged:
    // A, B; no σ: why".
    if (!a.flags.empty()) {
        note = "flagged:";
        for (const auto &flag : a.flags)
            note += (note.back() == ':' ? " " : ", ") + flag;
    }
    if (!std::isfinite(a.vbdSigma))
        note += (note.empty() ? "" : "; ") + std::string("no σ: ") + a.sigmaProblem;
    return note;
}

// The lines below the table: each file's notes, and what its temperature is.
std::string fileNotes(const ScanAnalysis &r)
{
    std::string out;
    for (const auto &note : r.analysis.notes)
        out += r.file + ": " + note + '\n';
    // The extra line appears only when lowest and highest lie further apart than the allowed move:
    // 24.80 to 25.40 °C is 0.60 K, which is told at a limit of 0.5. scanHighest needs no test of
    // its own, because takeTemperatures sets it together with scanLowest.
    if (r.ok() && r.temperature && r.scanTemperature && std::isfinite(r.analysis.peakTemperature)
        && r.scanLowest && *r.scanHighest - *r.scanLowest > r.analysis.settings.peakTemperatureMove)
        out += r.file + ": the temperature at the peak is " + fixed(*r.temperature, 2) + " °C; over the scan "
               + fixed(*r.scanTemperature, 2) + " ± " + fixed(r.temperatureSd.value_or(0.0), 2) + " °C, from "
               + fixed(*r.scanLowest, 2) + " to " + fixed(*r.scanHighest, 2) + " °C\n";
    if (r.flagged())
        out += r.file + ": flagged, a value to look at: left out of a fit unless --accept-flagged\n";
    return out;
}

} // namespace

std::string vbdTable(const std::vector<ScanAnalysis> &results)
{
    std::vector<std::vector<std::string>> rows = {
        {"FILE", "VBD_V", "SIGMA_V", "SPREAD_V", "VBD_ILD_V", "ILD_SLOPE", "TEMP_C", "POINTS", "NOTE"}};
    for (const auto &r : results) {
        const iv::IvResult &a = r.analysis;
        const auto cell = [](double v, int decimals) { return std::isfinite(v) ? fixed(v, decimals) : "-"; };
        // σ and spread are shown for a usable result only, while the two Vbd values depend just on
        // being finite.
        rows.push_back({r.file, cell(a.vbd, 4), r.ok() ? cell(a.vbdSigma, 4) : "-", r.ok() ? cell(a.vbdSpread, 4) : "-",
                        cell(a.vbdIld, 4), cell(a.ildSlope, 3), temperatureCell(r), std::to_string(a.used),
                        noteCell(r)});
    }
    // "±" is two bytes and one column.
    const auto shown = [](const std::string &text) {
        // The padding counts columns, not bytes: "25.02 ± 0.03" has 13 bytes but takes 12 columns.
        // One sign per cell is assumed.
        return text.size() - (text.find("±") != std::string::npos ? 1 : 0);
    };
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            width[c] = std::max(width[c], shown(row[c]));
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The width is the largest shown size in the column, so the unsigned subtraction
            // cannot go below zero.
            if (c + 1 < row.size())
                line += std::string(width[c] - shown(row[c]) + 2, ' ');
        }
        // An empty note would otherwise leave the padding of the column before it at the end of
        // the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + '\n';
    }
    for (const auto &r : results)
        out += fileNotes(r);
    return out;
}

std::string fitScatterText(const iv::VbdFit &fit)
{
    // NaN when no degree of freedom is left, which leads to the first sentence. Otherwise a χ² of
    // 8 over 2 degrees gives 4.00 and a factor of 2.00; at 1 or below no factor is named.
    const double reduced = fit.dof > 0 ? fit.chi2 / fit.dof : iv::IvResult::NaN;
    if (!std::isfinite(reduced))
        return "σ from the points' own (no degree of freedom left to compare their scatter with)";
    return "χ²/dof " + fixed(reduced, 2) + " over " + std::to_string(fit.dof) + " degrees of freedom: σ "
           + (reduced > 1.0 ? "from the points' own, times √(χ²/dof) = " + fixed(std::sqrt(reduced), 2)
                            : std::string("from the points' own (they scatter within them)"));
}

// Writes the model as options of track: Vbd in volts, the coefficients in millivolts, and the
// quadratic one only when the fit has it.
std::string trackOptions(const iv::VbdFit &fit)
{
    std::string options = "--vbd " + fixed(fit.vbd0, 4) + " --at " + iv::num(fit.t0, 4) + " --coefficient "
                          + fixed(iv::toMilli(fit.k1), 2);
    if (fit.quadratic)
        options += " --quadratic " + fixed(iv::toMilli(fit.k2), 3);
    return options;
}

// fitted must hold the scans of this very fit in the same order, as in GatedFit, because residual
// k is printed with the temperature of scan k. Each of them needs a temperature, which is read
// without a test.
std::string vbdFitText(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &fitted, const std::string &refused)
{
    if (!fit.ok())
        return "Vbd(T): no fit: " + fit.problem + '\n';
    std::string out = "Vbd(T) = Vbd0 + k1·(T − T0)" + std::string(fit.quadratic ? " + k2·(T − T0)²" : "") + " over "
                      + std::to_string(fit.temperatures) + " temperatures, each Vbd weighted by its σ (at least "
                      + iv::num(iv::toMilli(fit.settings.minSigma)) + " mV):\n";
    out += "  " + iv::vbdModelText(fit.model(), fit.sigma()) + '\n';
    if (!fit.quadratic)
        out += "  " + fit.linearWhy + '\n';
    out += "  residuals:";
    for (std::size_t k = 0; k < fitted.size() && k < fit.residuals.size(); ++k)
        out += " " + fixed(iv::toMilli(fit.residuals[k]), 1) + " mV at " + fixed(*fitted[k].temperature, 2) + " °C;";
    if (out.back() == ';')
        out.pop_back();
    out += "\n  " + fitScatterText(fit) + '\n';
    // Returns before the line with the track command, so a refused model is never offered for use.
    if (!refused.empty())
        return out + "Not a model to use: " + refused + '\n';
    using namespace CompensationLimits;
    // Passing the gate is not enough: Vbd, T0, k1 and k2 each have to lie within the limits for
    // track, or the command is replaced by a hint to check the scans.
    const bool usable = BREAKDOWN_REF.contains(fit.vbd0) && REFERENCE_TEMP.contains(fit.t0)
                        && COEFFICIENT.contains(iv::toMilli(fit.k1)) && COEFFICIENT2.contains(iv::toMilli(fit.k2));
    if (usable)
        out += "Use it: evalkit track " + trackOptions(fit) + " --overvoltage 3\n";
    else
        out += "The model is outside what track takes (Vbd " + iv::num(BREAKDOWN_REF.min) + " to "
               + iv::num(BREAKDOWN_REF.max) + " V, k1 " + iv::num(COEFFICIENT.min) + " to " + iv::num(COEFFICIENT.max)
               + " mV/K): check the scans\n";
    return out;
}
