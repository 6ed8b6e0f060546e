#pragma once
// A sweep of the bias with a captured current drawn as a dark I-V curve: the
// current on a log scale against the measured bias (vbias_V), the
// log-derivative d ln I/dV in a lane of its own, and the breakdown voltage
// V_LD marked, all from the I-V analysis (ivcurve/) that `evalkit vbd` uses,
// with its default settings. Where the analysis gives no V_LD, its sentence
// is the lane's note.

#include "plotgeometry.h"
#include "rundata.h"

#include <QString>

// The log-derivative's column, added to the run (no unit: a lane of its own).
inline constexpr char LOG_DERIVATIVE_COLUMN[] = "log_derivative";

struct IvChoice {
    bool allowed = true; // false: --no-iv, the sweep drawn against its set points
    QString current;     // --current: the column with the current; empty: found by name
};

// The captured current of a bias sweep: the column named, else a result_
// column in amperes or named for a current, else "result" when every value
// in it reads as amperes (below 1 in size). Empty when the run is no bias
// sweep with a current.
QString ivCurrentColumn(const RunData &run, const QString &asked = {});

// Why --current cannot name asked in run ("no column result_x in this sweep
// (its captured columns: result)"); empty when it can, or nothing is asked.
QString ivCurrentProblem(const RunData &run, const QString &asked);

// Makes run an I-V curve when it is one (or --current says so): sets its x
// and current columns, adds the log-derivative column, and puts V_LD's mark
// (or the note why there is none) into view, with the title (fileName and
// what the analysis found), V_LD's spread, and the readings it left out or
// could not use (overflows, which are taken out of the current column drawn,
// and missing ones) marked. Empty on success (also when the run is no I-V
// sweep), else why --current cannot be used.
QString makeIvSweep(RunData &run, const IvChoice &choice, PlotView &view, const QString &fileName = {});
