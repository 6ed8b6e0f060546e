#pragma once
// `evalkit vbd`'s pieces as pure functions: a sweep CSV (as `evalkit sweep
// --capture` writes it) read into an I–V curve and its temperatures, each
// file's result as a table row or a JSON line, and the Vbd(T) fit over
// several files with the options that hand it to `evalkit track`.

#include "ivcurve/breakdown.h"
#include "ivcurve/vbdfit.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The bias of each point: the kit's measured vbias_V, or the point's set
// point, vbias_point_V.
enum class VbdBias { Measured, SetPoint };

// Each point carries its data row (1: the first) and its temp_C. A row with
// a bias but no current reading is a missing reading the analysis counts and
// names: an empty cell as Empty, "nan" or text that is no number as
// NotANumber; an overflow (9.9e37) stays among the points, where the analysis
// finds it, and an infinite one is passed as an overflow.
struct SweepCurve {
    std::vector<iv::IvPoint> points;
    std::vector<iv::LeftOutReading> missing; // rows with a bias and no current reading
    std::vector<double> temperatures; // °C, temp_C of every row with a bias
    int rows = 0;                     // data rows in the file
    int leftOut = 0;                  // rows with no number for the bias (a failed point)
    std::map<std::string, std::string> about; // the "# key: value" lines (usb_serial, power_firmware, ...)
    std::string problem;              // why the text is not a sweep with that column; empty when it is
};

// The sweep CSV's text: '#' lines, a header, rows. currentColumn names the
// column with the current in amperes ("result", "result_current_A").
// onRow, when given, is called with each data row's number and the text's
// line count, for progress on long files.
using RowProgress = std::function<void(int row, int lines)>;
SweepCurve readSweepCurve(const std::string &text, const std::string &currentColumn, VbdBias bias,
                          const RowProgress &onRow = {});

// One scan's analysis, as vbd and calibrate both make it and fit and write
// it: the breakdown voltage and its σ, the scan's temperature, the kit the
// file names.
struct ScanAnalysis {
    std::string file; // the scan's CSV, as given (relative to the working folder, or absolute)
    iv::IvResult analysis;
    // °C: the scan's temperature, the mean temp_C within the peak's window
    // (the one the breakdown voltage was measured at), or where the peak has
    // none the mean over the scan.
    std::optional<double> temperature;
    std::optional<double> temperatureSd;   // °C, the SD of temp_C over the whole scan
    std::optional<double> scanTemperature; // °C, the mean over the whole scan
    std::optional<double> scanLowest, scanHighest; // °C, temp_C's range over the scan
    std::map<std::string, std::string> about; // the file's "# key: value" lines
    std::string problem; // the file's or the analysis's reason for no Vbd; empty when there is one

    bool ok() const { return problem.empty(); }
    // A value with a flag: shown, but fitted only when accepted.
    bool flagged() const { return ok() && analysis.flagged(); }
};

// Files with more data rows than this show their progress on a terminal.
inline constexpr int PROGRESS_FROM_ROWS = 100000;

// Which ammeter zero a scan's readings are corrected by: the one its file
// records (the "# ammeter_zero_A:" line of the run that measured it), else
// the settings'; or the settings' always (the user gave --zero).
enum class ZeroFrom { FileFirst, Settings };

ScanAnalysis analyseSweepFile(const std::string &file, const std::string &text, const std::string &currentColumn,
                               VbdBias bias, const iv::IvSettings &settings, const RowProgress &onRow = {},
                               ZeroFrom zeroFrom = ZeroFrom::FileFirst);

// The same, read from the file at path (its problem says why it cannot be
// read): what `evalkit vbd` and `evalkit calibrate` both analyse a scan by.
ScanAnalysis analyseSweepPath(const std::string &path, const std::string &currentColumn, VbdBias bias,
                               const iv::IvSettings &settings, const RowProgress &onRow = {},
                               ZeroFrom zeroFrom = ZeroFrom::FileFirst);

// The column the bias is read from: vbias_V or vbias_point_V.
std::string biasColumn(VbdBias bias);

// One JSON object on one line with everything the table says: file, vbd_V,
// vbd_sigma_V with sigma_problem, vbd_spread_V, vbd_ild_V, ild_slope,
// temperature_C (at the peak), peak_temperature_spread_K, the scan's
// scan_temperature_C, temperature_sd_C, scan_temperature_low_C and _high_C,
// points, below_floor, left_out (each reading with bias_V, row and kind), flags, notes,
// settings and problem (numbers the analysis has none of are null).
std::string vbdJson(const ScanAnalysis &result);

// The table of every file, a header line first.
std::string vbdTable(const std::vector<ScanAnalysis> &results);

// The fitted model, its σ and residuals over the scans fitted (in order),
// and the options that give it to `evalkit track`; or, when refused is not
// empty, why the model is not to be used.
std::string vbdFitText(const iv::VbdFit &fit, const std::vector<ScanAnalysis> &fitted, const std::string &refused);

// How the fit's σ were made: "χ²/dof 0.42 over 3 degrees of freedom: σ from
// the points' own (they scatter within them)", or times √(χ²/dof) above 1.
std::string fitScatterText(const iv::VbdFit &fit);

// The options for track and sweep overvoltage: "--vbd 24.5017 --at 20
// --coefficient 54.02" (and --quadratic when kept).
std::string trackOptions(const iv::VbdFit &fit);
