#pragma once
// A run's hold on the kit against other writers (Kit::lockRun): taken at
// the start of sweep, track and calibrate, released on every ending, a
// signal's included (a signal ends a command by its return, so the
// destructor runs). A port has nobody to hold off, and holds at once.

#include "link/kit.h"
#include "run/runcontext.h"

#include <optional>

class HeldRun {
public:
    explicit HeldRun(Kit &kit) : m_kit(kit) {}
    ~HeldRun() { release(); }
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    // Takes the hold before anything is sent. Empty once held (its note, when
    // the hold protects nothing, said once on stderr unless quiet); otherwise
    // exit 7 after one line quoting the far end's reason.
    std::optional<int> take(const RunContext &context);
    void release();

private:
    Kit &m_kit;
    bool m_held = false;
};

// Another compensator already moves this kit's bias (a device's own
// Compensation): one at a time, and a run that sets the bias by its own plan
// would have it moved from under it, so the run does not start. Exit 7
// after one line naming it; empty when there is none.
enum class RunMoves { ByCompensation, ByPlan };
std::optional<int> refuseBesideOtherCompensator(Kit &kit, const char *run, RunMoves moves = RunMoves::ByCompensation);
