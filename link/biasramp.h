#pragma once
// The bias ramp as pure functions over volts and seconds: where the next set
// point lies, on the kit's grid, and never further than the rate allows.

// The longest step a ramp at this rate takes: rate × the ramp tick, but at
// least one grid step (a slow ramp steps one grid step at a time, less often).
double rampLargestStep(double rate);

// The next set point on the way from position to target, elapsedSeconds
// after the last step went out: at most rate × elapsed and at most
// rampLargestStep(rate) away, on the kit's 0.01 V grid (rounded towards the
// position, so a step is never longer than allowed). The target itself once
// it lies within reach, so the last step lands on it exactly. position itself
// while no grid step fits yet.
double rampNextSetPoint(double position, double target, double rate, double elapsedSeconds);

// Seconds after a step until the next one is due: one tick, or the time one
// grid step takes at a slower rate.
double rampStepInterval(double rate);
