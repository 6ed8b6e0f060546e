#pragma once
// One temperature's I–V scan: a sweep of the bias set point run as `evalkit
// sweep` runs one (runSweepToFile: the one ramp, confirmed steps, the command
// at each point with its output captured, every ending, the bias set point
// brought back to where the scan found it), written as a normal sweep CSV,
// which is what is analysed. On the way it ends the scan when a current is
// above the compliance limit.

#include "output/csvfile.h"
#include "run/kitinfo.h"
#include "link/kit.h"
#include "sweep/sweepoptions.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace calibrate {

struct ScanOutcome {
    int exitCode = 0;  // the sweep's
    QString message;   // the sweep's one line (with the file's rows)
    int rows = 0;
    bool restored = false; // the bias set point is back where the scan found it
    // Empty when the sweep never confirmed one: where the scan left it.
    std::optional<double> lastSent;
    int withoutCurrent = 0;          // rows whose command printed no single number
    std::vector<double> temperatures; // measured at each row, °C
    QString compliance; // when the limit ended the scan: the point and its current
    int leftOut = 0;    // points left out after their tries (--retries)
    // The first temperature reading that jumped from the one before, by the
    // jump guard temperature compensation holds on: "24.98 °C to 28.98 °C".
    QString jump;
};

struct ScanRequest {
    const sweep::SweepOptions &options;
    std::optional<double> maxCurrent; // A
    std::vector<std::string> commandLine; // the whole calibrate command, for the file's "#" line
    bool quiet = false;
    bool showOutput = false; // the command's output copied to stderr (else only kept for the file)
    std::vector<std::string> comments; // "#" lines after the sweep's own
};

// The current a command's output gives: its last line as one number; empty
// when it is not.
std::optional<double> capturedCurrent(const std::string &output);

// Why a command's output is no current: empty when its last line is one
// number.
std::optional<QString> currentProblem(const std::string &output);

// Runs the scan into file (created, empty); removes the file when the scan
// wrote no row, closes it otherwise.
ScanOutcome runScan(Kit &session, const KitInfo &kit, CsvFile &file, const ScanRequest &request);

} // namespace calibrate
