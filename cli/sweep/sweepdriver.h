#pragma once
// The sweep itself: ramp to each point, wait until it settles, run the
// user's command, write the row; restore the kit's bias set point at the end.

#include "childcommand.h"
#include "sweeplink.h"
#include "sweepoptions.h"

#include <QString>
#include <atomic>
#include <functional>

namespace sweep {

// The program's exit codes for the endings of a sweep.
enum SweepExit : int {
    ExitDone = 0,
    ExitFailure = 1, // the kit's replies, the bias supply, the command or the row
    ExitBadArguments = 2,
    ExitTimeout = 3,  // a point did not settle in time
    ExitLinkLost = 4, // the port failed: the bias could not be restored
    ExitNotTaken = 5, // the kit did not report a set point that went out
    ExitRefused = 7,  // the far end refused a set point (a device's checks, access control, a lock)
    ExitInterrupted = 130,
};

struct SweepProgress {
    enum class Phase { Ramping, Settling, RunningCommand, Written, Restoring };
    Phase phase = Phase::Ramping;
    int point = 0;  // from 0
    int points = 0; // how many in all
    double setPoint = 0.0; // the point's set point (during Restoring: the one restored to)
    std::optional<Reading> last; // the latest status, when one has been read for this point
    // While Settling: how long the point has stayed inside so far, by the
    // same rule that decides when it has settled.
    double settledFor = 0.0; // s
};

using CommandRunner = std::function<ChildOutcome(const std::vector<std::string> &argv, const Environment &env,
                                                 const std::atomic_bool &stop, const ChildTimings &timings)>;

struct SweepContext {
    SweepContext(SweepLink &link, SweepRows &rows, SweepClock &clock, const std::atomic_bool &stop)
        : link(link), rows(rows), clock(clock), stop(stop)
    {
    }

    SweepLink &link;
    SweepRows &rows;
    SweepClock &clock;
    // Set by the frame on SIGINT, SIGTERM or SIGHUP. Polled between set
    // points, status exchanges and while the command runs; the restore
    // ignores it.
    const std::atomic_bool &stop;
    // Runs the command after "--"; runChildCommand unless a test replaces it.
    CommandRunner runCommand = [](const std::vector<std::string> &argv, const Environment &env,
                                  const std::atomic_bool &stop, const ChildTimings &timings) {
        return runChildCommand(argv, env, stop, timings);
    };
    // Optional: live progress for a terminal.
    std::function<void(const SweepProgress &)> progress;
    // Optional: a line worth saying as it happens (an overvoltage point's bias clamped).
    std::function<void(const QString &)> note;
    // Optional: asked after each row is written. A sentence ends the sweep
    // there (exit 0, that sentence as its message), and the bias set point
    // goes back as at every ending: calibrate's compliance limit.
    std::function<std::optional<QString>(int point)> endAfterRow;
    // Optional, with SweepOptions::retries: asked after a command that
    // ended well; a sentence when its output is no reading (and the point
    // is tried again).
    std::function<std::optional<QString>()> readingProblem;
    // Optional, with SweepOptions::retries: called before the row of a
    // point left out is written, so that it carries no reading.
    std::function<void()> leaveOutReading;
    // What the way back's sentences call the run: "bias set point ... (5.0 V
    // before the sweep)"; calibrate's scans say "the scan".
    QString runName = QStringLiteral("the sweep");
};

struct SweepResult {
    int exitCode = ExitDone;
    // One line for stderr on every ending but ExitDone (there: a summary).
    QString message;
    int rowsWritten = 0;
    // With SweepOptions::retries: the points left out after their tries.
    int pointsLeftOut = 0;
    // The bias set point the kit had before, and whether the kit reports it
    // again (or it was never changed).
    std::optional<double> originalSetPoint;
    bool restored = false;
    // The last set point that went out (or may have), when any did.
    std::optional<double> lastSent;
};

// The environment of the command at one point: EVALKIT_VBIAS (the point's set
// point, number text form), EVALKIT_POINT (its index, from 0 like the row's
// point column) and EVALKIT_TEMP (the measured temperature in number text
// form, empty when the kit's text is no number); in an overvoltage sweep also
// EVALKIT_OVERVOLTAGE (the point's overvoltage) and EVALKIT_VBD (Vbd at the
// temperature the point started at, to 0.1 mV, as in the row).
Environment commandEnvironment(double setPoint, int point, std::optional<double> temperature,
                               const std::optional<PointBias> &bias = std::nullopt);

// How long the user's command may run: --command-timeout, or no limit.
ChildTimings commandTimings(const SweepOptions &options);

// Runs the whole sweep; returns once the bias set point is restored, or
// cannot be (link lost). The supply states are never switched: a sweep with
// the bias supply off is refused before anything is sent.
SweepResult runSweep(const SweepOptions &options, SweepContext &context);

} // namespace sweep
