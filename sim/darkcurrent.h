#pragma once
// The simulated SiPM's dark current, as a picoammeter in series with it reads
// it: a DC model with a known breakdown voltage, so a calibration run against
// the simulator has an answer to find.
//
// Below breakdown a leakage that rises slowly with the bias; above it the
// avalanche current, which grows as gain × trigger probability × the growth
// of correlated noise. A real SiPM's microcells do not all break down at one
// voltage: theirs spread about Vbd (by breakdownSpread, a standard deviation),
// so the avalanche sets in over a range of the bias and the log-derivative's
// peak is as broad as a real device's; the current is the average over the
// microcells:
//
//   x = V − Vbd(T),  y = x − δ with δ ~ N(0, σ²) a microcell's own offset
//   I = I0·e^{a·x} + A·⟨y·(1 − e^{−y/Vp}) for y > 0⟩·(Vcr − Vbd)/(Vcr − V)
//
// with Vcr = Vbd + critical overvoltage (the last factor 1 below Vbd). The
// average has a closed form in the normal distribution, so a reading costs
// no more than the sharp onset did. Correlated noise diverges at Vcr; the
// model stops its growth at CORRELATED_NOISE_CAP. The breakdown voltage is
// linear in the temperature, Vbd(T) = Vbd0 + k1·(T − T0), and both currents
// double every DOUBLING_K kelvin (thermally generated carriers).

namespace sim {

struct SipmModel {
    double vbd0 = 24.60;              // V, breakdown voltage at t0 (the microcells' mean)
    double t0 = 25.0;                 // °C
    double k1 = 56.5;                 // mV/K
    double leakage = 100e-12;         // A, I0 at breakdown and t0
    double leakageSlope = 0.5;        // 1/V, a
    double avalanche = 1.3e-7;        // A/V, A at t0
    double triggerScale = 1.5;        // V, Vp
    double criticalOvervoltage = 9.0; // V, Vcr − Vbd
    double doublingKelvin = 10.0;     // K per doubling of both currents
    double breakdownSpread = 0.090;   // V, σ of the microcells' breakdown voltages (0: all at Vbd)
};

inline constexpr double CORRELATED_NOISE_CAP = 20.0;

double breakdownVoltage(const SipmModel &model, double temperatureC);

// The noiseless dark current in amperes at this bias (V) and SiPM temperature
// (°C); 0 at a bias of 0 V or below (nothing drives a current then).
double darkCurrent(const SipmModel &model, double bias, double temperatureC);

} // namespace sim
