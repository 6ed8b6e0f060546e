#pragma once
// One run of `evalkit calibrate` on the kit, in its steps: the start read,
// one temperature's scan and its analysis, the way back, the fit and the
// profile, and the exit code they make together.

#include "calibratekit.h"
#include "calibrateplan.h"
#include "calibratescan.h"
#include "breakdown/calibrationreport.h"
#include "output/progress.h"
#include "run/runcontext.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace calibrate {

// What the command's options say the run does.
struct CalibrateRequest {
    const CalibratePlan &plan;
    const std::vector<std::string> &scanPaths; // one a temperature, in order
    std::string output;                        // the profile
    std::string name;                          // the SiPM's, in the profile
    VbdBias bias = VbdBias::Measured;
    bool showOutput = false;
    iv::IvSettings analysis;    // each scan's (--window, --floor, --zero)
    bool zeroGiven = false;     // --zero: it holds over the zero a scan's file records
    bool acceptFlagged = false; // flagged scans fitted too
    // Continue an earlier run: its finished scans found at scanPaths are
    // analysed and used, and only the missing temperatures scanned.
    bool resume = false;
    // The written profile loaded into the kit (Kit::loadProfile): --load.
    bool load = false;
};

class CalibrationRun {
public:
    CalibrationRun(const RunContext &context, const CalibrateRequest &request);

    // The whole run; the exit code.
    int run();

private:
    bool readStartPoints();
    // --measure-zero: the bias set point to 0 V and the ammeter's zero read
    // there; false when the run ends.
    bool measureZero();
    void moveToFirstPoint();
    // One temperature: false when the run ends there.
    bool scanTemperature(std::size_t index);
    bool waitForTemperature(std::size_t index, TemperatureResult &result, bool soakToo);
    // One scan into its file and its analysis; false when the run ends there.
    bool scanOnce(std::size_t index, TemperatureResult &result, ScanOutcome &outcome);
    // --resume: true when the temperature's file settles it (used, or named
    // and not used); false when it is to be scanned.
    bool resumeFromFile(std::size_t index, TemperatureResult &result);
    void analyseScan(std::size_t index, TemperatureResult &result);
    // The "#" lines of a scan's file after the sweep's own: the plan, the zero.
    std::vector<std::string> scanComments(std::size_t index) const;
    void report(const TemperatureResult &result);
    void wayBack();
    // The fit over the temperatures that gave a Vbd and the profile; true
    // when it was written.
    bool fitAndWrite();
    // --load: the written profile into the kit; false when it failed (said).
    bool loadWritten();
    void fail(const KitStep &step);
    int exitCode(bool written) const;

    const RunContext &m_context;
    const CalibrateRequest &m_request;
    Kit &m_session;
    const bool m_quiet;
    const std::chrono::milliseconds m_bound;
    const std::vector<std::string> m_commandLine;
    Progress m_progress;

    KitStart m_start;
    int m_code = 0;
    std::string m_ending; // what ended the run early
    bool m_tempOkMissed = false;
    double m_biasAt = 0.0;
    bool m_biasKnown = true;  // the kit's bias set point is m_biasAt
    bool m_canRestore = true; // the link works and no second signal came
    double m_biasSent = 0.0;  // the last bias set point that went out, or may have
    double m_tecSent = 0.0;   // the same for the TEC's
    iv::IvSettings m_analysis; // the request's, with the zero measured
    std::vector<std::string> m_zeroComments; // the "#" lines recording the zero in each scan's file
    std::vector<TemperatureResult> m_results;
    std::optional<GatedFit> m_fit;
    std::string m_writtenTo; // where the profile went, once written
};

} // namespace calibrate
