#pragma once
// What the sweep needs from the kit, from the CSV file and from time, as
// small interfaces: the frame supplies the real ones, the tests fakes.

#include "link/biasramp.h"
#include "link/kitsession.h"
#include "link/kitstatus.h"
#include "pointbias.h"

#include <optional>

namespace sweep {

// One status exchange, with the values the sweep looks at taken out.
struct Reading {
    std::optional<double> vbias;    // measured; empty unless the kit's text is a finite number
    std::optional<double> vbiasSet; // the set point in force (VBiasExp), the same way
    bool biasOn = false;
    bool tempOk = false;
    std::optional<double> temperature; // measured, the same way
    KitStatus status;               // the whole reply, for the row
};

// Takes the sweep's values out of one parsed reply.
Reading readingFrom(const KitStatus &kit);

struct StatusResult {
    enum class Outcome {
        Read,
        BadReply, // the port works but the reply could not be used
        Lost,     // the port failed: nothing more can be sent
        Aborted,  // the user asked to stop at once (a second Ctrl-C): nothing more is sent
    };
    Outcome outcome = Outcome::Lost;
    std::optional<Reading> reading; // set exactly when outcome is Read
};

class SweepLink {
public:
    virtual ~SweepLink() = default;
    virtual StatusResult readStatus() = 0;
    // Sends the bias set point (volts within 0 to 50), then reads the status
    // back until the kit reports it (Confirmed) or a bound passes (NotTaken,
    // with the status last read). A read-back that could not be used while
    // the port still works is NotTaken without a status; LinkFailed means the
    // port failed, Aborted a second Ctrl-C (sent says whether it went out).
    virtual RampStepResult setBias(double volts) = 0;
};

// Where the rows go; the frame's CSV writer. A row is written once a point
// has settled and its command (if any) has ended; commandStatus is empty
// when no command is given, bias unless the points are overvoltages.
// False: the row could not be written.
class SweepRows {
public:
    virtual ~SweepRows() = default;
    virtual bool writeRow(const Reading &reading, int point, double setPoint, std::optional<int> commandStatus,
                          const std::optional<PointBias> &bias) = 0;
};

// The ramp's steady clock and sleeping. A sleep is not cut short by the stop
// flag: the restore at the end runs with the flag set and must keep its pace.
class SweepClock {
public:
    virtual ~SweepClock() = default;
    virtual BiasRamp::TimePoint now() = 0;
    virtual void sleepFor(BiasRamp::Clock::duration duration) = 0;
};

} // namespace sweep
