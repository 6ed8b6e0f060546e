#pragma once
// The breakdown voltage's temperature model, Vbd(T) = Vbd0 + k1·(T − T0) +
// k2·(T − T0)², as every program evaluates and names it. Inside the code the
// model is in volts and kelvins (k1 in V/K); mV/K is a unit of files, texts
// and the device's attributes only, and the conversions below are the one
// place it is made.

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace iv {

struct VbdModel {
    double vbd0V = 0.0;      // V, Vbd at T0
    double t0Celsius = 25.0; // °C, T0
    double k1VPerK = 0.0;    // V/K
    double k2VPerK2 = 0.0;   // V/K², 0 when linear
};

inline constexpr double NOT_KNOWN = std::numeric_limits<double>::quiet_NaN();

// The model's statistical uncertainty; a σ not known is NaN.
struct VbdModelSigma {
    double vbd0V = NOT_KNOWN;
    double k1VPerK = NOT_KNOWN;
    double k2VPerK2 = NOT_KNOWN;
};

// Vbd at celsius, V.
double vbdAt(const VbdModel &model, double celsius);

// The boundary's units: mV (residuals), mV/K (k1) and mV/K² (k2).
constexpr double MILLI_PER_UNIT = 1000.0;
constexpr double toMilli(double value) { return value * MILLI_PER_UNIT; }
constexpr double fromMilli(double milli) { return milli / MILLI_PER_UNIT; }

enum class TextStyle {
    Unicode, // "±", "°C", "mV/K²"
    Ascii,   // "+/-", "degC", "mV/K^2": for readers that take Latin-1 and UTF-8 alike
};

// The model in one line: "Vbd0 24.5017 ± 0.0003 V at 20.00 °C, k1 54.02 ±
// 0.05 mV/K", then ", k2 0.412 ± 0.050 mV/K²" when k2 is not 0. A σ not
// known is left out with its "±".
std::string vbdModelText(const VbdModel &model, const VbdModelSigma &sigma, TextStyle style = TextStyle::Unicode);

struct MeanAndSd {
    double mean = 0.0;
    double sd = 0.0; // the sample's (n − 1); 0 for one value
};

// Empty for no values.
std::optional<MeanAndSd> meanAndSd(const std::vector<double> &values);

} // namespace iv
