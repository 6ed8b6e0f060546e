#pragma once
// A sweep run into a new CSV file, as `evalkit sweep` and each of
// calibrate's scans run one: the kit through the session, the rows through
// CsvSweepRows, the command's output captured when asked, a progress line,
// and at the end the file closed (or removed when no row was written) and
// the outcome in one line.

#include "output/csvfile.h"
#include "run/kitinfo.h"
#include "sweep/sweepoptions.h"
#include "sweep/sweeplink.h"
#include "link/kit.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SweepToFile {
    SweepToFile(const sweep::SweepOptions &options, std::vector<std::string> commandLine)
        : options(options), commandLine(std::move(commandLine))
    {
    }

    const sweep::SweepOptions &options;
    std::vector<std::string> commandLine; // the whole command line, for the file's "#" line
    std::vector<std::string> comments;    // "#" lines after the sweep's own
    bool capture = false;                 // the command's last line of output goes into each row
    int passOutputTo = 1;                 // with capture: where its output is copied as it comes (-1: nowhere)
    bool quiet = false;
    // What the sweep's sentences call it (sweep::SweepContext::runName);
    // empty: the engine's own word.
    QString runName;
    // Optional: after each row is written, with what the point's command
    // printed (capture only; empty otherwise).
    std::function<void(const sweep::Reading &, int point, double setPoint, const std::string &output)> afterRow;
    // Optional, with capture and the options' retries: why what the point's
    // command printed is no reading (it is then tried again); empty when it is.
    std::function<std::optional<QString>(const std::string &output)> outputProblem;
    // Optional: each status reading the sweep reports as it comes.
    std::function<void(const sweep::Reading &)> onReading;
    // Optional: as sweep::SweepContext::endAfterRow.
    std::function<std::optional<QString>(int point)> endAfterRow;
};

struct SweepToFileOutcome {
    int exitCode = 0;    // the sweep's
    std::string message; // one line: the sweep's, the rows in the file or why it was removed, a write error
    bool started = false; // the file's start was written and the sweep ran
    int rows = 0;
    int leftOut = 0;       // points left out after their tries (the options' retries)
    bool restored = false; // the bias set point is back where the sweep found it (or never moved)
    std::optional<double> lastSent;
};

// Runs the sweep into file (created, empty).
SweepToFileOutcome runSweepToFile(Kit &session, const KitInfo &kit, CsvFile &file, const SweepToFile &request);
