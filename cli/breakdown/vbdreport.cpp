#include "vbdreport.h"

#include "link/compensation.h"
#include "runformat/csvfields.h"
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

namespace {

// A cell as strtod reads it (spaces before the number allowed, none after):
// from_chars for what evalkit writes, strtod for any other form it takes.
std::optional<double> cellNumber(const CsvFields &fields, int column)
{
    if (column < 0 || column >= int(fields.size()) || fields[std::size_t(column)].empty())
        return std::nullopt;
    const std::string_view cell = fields[std::size_t(column)];
    double value = 0;
    if (const auto read = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        read.ec == std::errc() && read.ptr == cell.data() + cell.size())
        return value;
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

std::string jsonNumber(double value, int decimals)
{
    return std::isfinite(value) ? fixed(value, decimals) : std::string("null");
}

std::string jsonText(const std::string &text) { return jsonString(QString::fromStdString(text)); }

} // namespace

std::string biasColumn(VbdBias bias) { return bias == VbdBias::Measured ? runcolumns::VBIAS : runcolumns::VBIAS_POINT; }

SweepCurve readSweepCurve(const std::string &text, const std::string &currentColumn, VbdBias bias)
{
    SweepCurve curve;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    CsvFields fields;
    int currentAt = -1, biasAt = -1, tempAt = -1;
    const std::string column = biasColumn(bias);
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            const std::size_t colon = line.find(": ");
            if (header.empty() && colon != std::string::npos && colon > 2)
                curve.about[line.substr(2, colon - 2)] = line.substr(colon + 2);
            continue;
        }
        if (line.empty() || line == "\r")
            continue;
        fields.split(std::string_view(line).substr(0, line.size() - (line.back() == '\r' ? 1 : 0)));
        if (header.empty()) {
            header.assign(fields.begin(), fields.end());
            const auto find = [&header](const std::string &name) {
                const auto at = std::find(header.begin(), header.end(), name);
                return at == header.end() ? -1 : int(at - header.begin());
            };
            currentAt = find(currentColumn);
            biasAt = find(column);
            tempAt = find(runcolumns::TEMP);
            if (biasAt < 0) {
                curve.problem = "no column " + column + ": not a sweep file";
                return curve;
            }
            if (currentAt < 0) {
                std::string captured;
                for (const auto &name : header)
                    if (name.rfind(runcolumns::RESULT, 0) == 0)
                        captured += (captured.empty() ? "" : ", ") + name;
                curve.problem = "no column " + currentColumn
                                + (captured.empty() ? std::string(": was the sweep run with --capture?")
                                                    : " (its captured columns: " + captured + "; see --current)");
                return curve;
            }
            continue;
        }
        ++curve.rows;
        const auto v = cellNumber(fields, biasAt), i = cellNumber(fields, currentAt);
        if (!v || !i) {
            ++curve.leftOut;
            continue;
        }
        curve.points.push_back({*v, *i});
        if (const auto t = cellNumber(fields, tempAt); t && std::isfinite(*t))
            curve.temperatures.push_back(*t);
    }
    if (header.empty())
        curve.problem = "no header line: not a sweep file";
    else if (curve.rows == 0)
        curve.problem = "no rows";
    return curve;
}

ScanAnalysis analyseSweepFile(const std::string &file, const std::string &text, const std::string &currentColumn,
                               VbdBias bias, const iv::IvSettings &settings)
{
    ScanAnalysis result;
    result.file = file;
    result.analysis.settings = settings;
    const SweepCurve curve = readSweepCurve(text, currentColumn, bias);
    if (!curve.problem.empty()) {
        result.problem = curve.problem;
        return result;
    }
    result.about = curve.about;
    if (const auto measured = iv::meanAndSd(curve.temperatures)) {
        result.temperature = measured->mean;
        result.temperatureSd = measured->sd;
    }
    result.analysis = iv::analyseIvCurve(curve.points, settings);
    if (!result.analysis.ok()) {
        result.problem = result.analysis.problem;
        if (curve.leftOut > 0)
            result.problem += " (" + std::to_string(curve.leftOut) + " of " + std::to_string(curve.rows)
                              + " rows had no number for the bias or the current)";
    }
    return result;
}

ScanAnalysis analyseSweepPath(const std::string &path, const std::string &currentColumn, VbdBias bias,
                               const iv::IvSettings &settings)
{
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
    return analyseSweepFile(path, text.str(), currentColumn, bias, settings);
}

std::string vbdJson(const ScanAnalysis &r)
{
    const iv::IvResult &a = r.analysis;
    return "{\"file\":" + jsonText(r.file) + ",\"vbd_V\":" + jsonNumber(a.vbd, 4)
           + ",\"vbd_spread_V\":" + jsonNumber(a.vbdSpread, 4) + ",\"vbd_ild_V\":" + jsonNumber(a.vbdIld, 4)
           + ",\"ild_slope\":" + jsonNumber(a.ildSlope, 3)
           + ",\"temperature_C\":" + jsonNumber(r.temperature.value_or(iv::IvResult::NaN), 3)
           + ",\"temperature_sd_C\":" + jsonNumber(r.temperatureSd.value_or(iv::IvResult::NaN), 3)
           + ",\"points\":" + std::to_string(a.used)
           + ",\"problem\":" + (r.ok() ? std::string("null") : jsonText(r.problem)) + "}\n";
}

std::string vbdTable(const std::vector<ScanAnalysis> &results)
{
    std::vector<std::vector<std::string>> rows = {
        {"FILE", "VBD_V", "SIGMA_V", "SPREAD_V", "VBD_ILD_V", "ILD_SLOPE", "TEMP_C", "POINTS", "NOTE"}};
    for (const auto &r : results) {
        const iv::IvResult &a = r.analysis;
        const auto cell = [](double v, int decimals) { return std::isfinite(v) ? fixed(v, decimals) : "-"; };
        std::string temp = "-";
        if (r.temperature)
            temp = fixed(*r.temperature, 2) + " ± " + fixed(r.temperatureSd.value_or(0.0), 2);
        std::string note;
        if (!r.ok())
            note = "no Vbd: " + r.problem;
        else if (a.ildSlopeFlagged || a.ildDisagreementFlagged)
            note = "flagged: see below";
        rows.push_back({r.file, cell(a.vbd, 4), r.ok() ? cell(a.vbdSigma, 4) : "-", r.ok() ? "±" + cell(a.vbdSpread, 4) : "-",
                        cell(a.vbdIld, 4),
                        cell(a.ildSlope, 3), temp, std::to_string(a.used), note});
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            width[c] = std::max(width[c], row[c].size() - (row[c].find("±") != std::string::npos ? 1 : 0));
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                const std::size_t shown = row[c].size() - (row[c].find("±") != std::string::npos ? 1 : 0);
                line += std::string(width[c] - shown + 2, ' ');
            }
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + '\n';
    }
    for (const auto &r : results)
        if (r.ok())
            for (const auto &note : r.analysis.notes)
                out += r.file + ": " + note + '\n';
    return out;
}

iv::VbdFit fitFiles(const std::vector<ScanAnalysis> &results, const iv::VbdFitSettings &settings,
                    std::vector<std::string> &leftOut)
{
    std::vector<iv::VbdPoint> points;
    for (const auto &r : results) {
        if (!r.ok())
            continue;
        if (!r.temperature) {
            leftOut.push_back(r.file);
            continue;
        }
        points.push_back({*r.temperature, r.analysis.vbd, r.analysis.weightSigma()});
    }
    return iv::fitVbdVsTemperature(points, settings);
}

std::string fitScatterText(const iv::VbdFit &fit)
{
    const double reduced = fit.dof > 0 ? fit.chi2 / fit.dof : iv::IvResult::NaN;
    if (!std::isfinite(reduced))
        return "σ from the points' own (no degree of freedom left to compare their scatter with)";
    return "χ²/dof " + fixed(reduced, 2) + " over " + std::to_string(fit.dof) + " degrees of freedom: σ "
           + (reduced > 1.0 ? "from the points' own, times √(χ²/dof) = " + fixed(std::sqrt(reduced), 2)
                            : std::string("from the points' own (they scatter within them)"));
}

std::string trackOptions(const iv::VbdFit &fit)
{
    std::string options = "--vbd " + fixed(fit.vbd0, 4) + " --at " + iv::num(fit.t0, 4) + " --coefficient "
                          + fixed(iv::toMilli(fit.k1), 2);
    if (fit.quadratic)
        options += " --quadratic " + fixed(iv::toMilli(fit.k2), 3);
    return options;
}

std::string vbdFitText(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &used)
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
    std::size_t k = 0;
    for (const auto &r : used) {
        if (!r.ok() || !r.temperature || k >= fit.residuals.size())
            continue;
        out += " " + fixed(iv::toMilli(fit.residuals[k++]), 1) + " mV at " + fixed(*r.temperature, 2) + " °C;";
    }
    if (out.back() == ';')
        out.pop_back();
    out += "\n  " + fitScatterText(fit) + '\n';
    using namespace CompensationLimits;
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
