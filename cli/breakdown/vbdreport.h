#pragma once
// `evalkit vbd`'s pieces as pure functions: a sweep CSV (as `evalkit sweep
// --capture` writes it) read into an I–V curve and its temperatures, each
// file's result as a table row or a JSON line, and the Vbd(T) fit over
// several files with the options that hand it to `evalkit track`.

#include "ivcurve/breakdown.h"
#include "ivcurve/vbdfit.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// The bias of each point: the kit's measured vbias_V, or the point's set
// point, vbias_point_V.
enum class VbdBias { Measured, SetPoint };

struct SweepCurve {
    std::vector<iv::IvPoint> points;
    std::vector<double> temperatures; // °C, temp_C of the rows used
    int rows = 0;                     // data rows in the file
    int leftOut = 0;                  // rows with no number for the bias or the current (a failed point)
    std::map<std::string, std::string> about; // the "# key: value" lines (usb_serial, power_firmware, ...)
    std::string problem;              // why the text is not a sweep with that column; empty when it is
};

// The sweep CSV's text: '#' lines, a header, rows. currentColumn names the
// column with the current in amperes ("result", "result_current_A").
SweepCurve readSweepCurve(const std::string &text, const std::string &currentColumn, VbdBias bias);

// One scan's analysis, as vbd and calibrate both make it and fit and write
// it: the breakdown voltage and its σ, the scan's temperature, the kit the
// file names.
struct ScanAnalysis {
    std::string file; // the scan's CSV, as given (relative to the working folder, or absolute)
    iv::IvResult analysis;
    std::optional<double> temperature;   // °C, the mean over the scan
    std::optional<double> temperatureSd; // °C
    std::map<std::string, std::string> about; // the file's "# key: value" lines
    std::string problem; // the file's or the analysis's reason for no Vbd; empty when there is one

    bool ok() const { return problem.empty(); }
};

ScanAnalysis analyseSweepFile(const std::string &file, const std::string &text, const std::string &currentColumn,
                               VbdBias bias, const iv::IvSettings &settings);

// The same, read from the file at path (its problem says why it cannot be
// read): what `evalkit vbd` and `evalkit calibrate` both analyse a scan by.
ScanAnalysis analyseSweepPath(const std::string &path, const std::string &currentColumn, VbdBias bias,
                               const iv::IvSettings &settings);

// The column the bias is read from: vbias_V or vbias_point_V.
std::string biasColumn(VbdBias bias);

// One JSON object on one line, with exactly the keys file, vbd_V,
// vbd_spread_V, vbd_ild_V, ild_slope, temperature_C, temperature_sd_C,
// points and problem (numbers the analysis has none of are null).
std::string vbdJson(const ScanAnalysis &result);

// The table of every file, a header line first.
std::string vbdTable(const std::vector<ScanAnalysis> &results);

// Vbd(T) over the files that gave a value and a temperature, weighted by
// each one's spread. leftOut names the files without a temperature.
iv::VbdFit fitFiles(const std::vector<ScanAnalysis> &results, const iv::VbdFitSettings &settings,
                    std::vector<std::string> &leftOut);

// The fitted model, its σ and residuals, and the options that give it to
// `evalkit track` (or why they cannot).
std::string vbdFitText(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &used);

// How the fit's σ were made: "χ²/dof 0.42 over 3 degrees of freedom: σ from
// the points' own (they scatter within them)", or times √(χ²/dof) above 1.
std::string fitScatterText(const iv::VbdFit &fit);

// The options for track and sweep overvoltage: "--vbd 24.5017 --at 20
// --coefficient 54.02" (and --quadratic when kept).
std::string trackOptions(const iv::VbdFit &fit);
