#pragma once
// An I-V sweep analysed for a picture: the readings of the run's current
// column sorted into those the analysis used, those it left out, overflows
// and missing ones; the analysis of ivcurve/ (as evalkit vbd runs it, with
// its default settings) read through one adapter; and the temperature at
// the peak, from the run's own temp_C rows.
//
// The rows go to the analysis as evalkit vbd's reader gives them: which
// readings it used, left out (at or below the floor, an outlier) or took as
// an overflow (a picoammeter's 9.9e37) is its word, by its one rule; a cell
// without a number, and one too large for the run's float, are passed to it
// as missing readings.

#include "rundata.h"

#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <vector>

enum class IvReading {
    NoPoint,  // no measured bias: not a point of the curve
    Used,     // in the curve the analysis differentiated
    LeftOut,  // given to the analysis and left out by it (at or below the floor, ...)
    Overflow, // 1e30 A or more, or not finite
    Missing,  // no number in the cell
};

struct IvAnalysis {
    static constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    QString problem;        // why there is no V_LD; empty when there is one
    double vbdV = NaN;      // V_LD
    double sigmaV = NaN;    // its random error
    double spreadV = NaN;   // how far it moves over the other windows
    double windowV = NaN;   // the half-width of the local fits around each point
    QStringList flags;      // short words: "1/LD slope", "V_ILD disagrees", "no V_ILD"
    QStringList notes;      // the analysis's sentences
    std::vector<double> bias, logDerivative; // the used points, sorted, and LD at each
    std::vector<IvReading> readings;         // one per row of the run
    std::optional<double> peakTemperatureC;  // mean temp_C of the points used within ±window of V_LD
    // A: the ammeter's zero the file records, subtracted from every reading
    // before the analysis; a picture draws the currents so corrected.
    double ammeterZeroA = 0.0;

    bool ok() const { return problem.isEmpty(); }
    int count(IvReading kind) const;
};

// bias, current: the run's columns (the measured bias and the captured current).
IvAnalysis analyseIvRun(const RunData &run, const QString &biasColumn, const QString &currentColumn);

// The reading of a row as a picture marks it before the analysis has seen
// it: overflow (the analysis's overflow, or too large for a float) or
// missing (NaN counts as missing here; the reader keeps no text of a cell).
IvReading classifyCurrent(float amps);

// "V_LD 24.3412 ± 0.0021 V" (σ), or without "± σ" where there is none.
QString vldText(const IvAnalysis &a);
// "spread ±0.0060 V"; empty where there is none.
QString spreadText(const IvAnalysis &a);
// "flags: none", or "flags: 1/LD slope, no V_ILD".
QString flagsText(const IvAnalysis &a);
