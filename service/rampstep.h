#pragma once
// One step of the bias ramp: from the set point in force towards the target
// by at most allowedVolts, on the kit's 0.01 V grid, rounded towards the set
// point in force so a step is never larger than allowed. The target itself is
// taken as soon as it lies within reach. Returns position itself when no
// grid step fits yet (the allowance grows with the time since the last step).
double rampStep(double position, double target, double allowedVolts);
