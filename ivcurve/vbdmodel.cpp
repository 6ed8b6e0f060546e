/*
 * Evaluates the breakdown voltage model at a temperature, writes its parameters as one line of
 * text, and gives the mean and spread of a list of values. The text can be plain ASCII or use the
 * ± and degree signs.
 */
#include "vbdmodel.h"

#include <cmath>
#include <cstdio>

namespace iv {

namespace {

std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "54.02 ± 0.05", or "54.02" when σ is not known.
std::string withSigma(double value, double sigma, int decimals, TextStyle style)
{
    std::string text = fixed(value, decimals);
    // A σ that is NaN or infinite marks an unknown error and drops the ± part.
    if (std::isfinite(sigma))
        text += (style == TextStyle::Ascii ? " +/- " : " ± ") + fixed(sigma, decimals);
    return text;
}

} // namespace

double vbdAt(const VbdModel &model, double celsius)
{
    const double dt = celsius - model.t0Celsius;
    return model.vbd0V + model.k1VPerK * dt + model.k2VPerK2 * dt * dt;
}

std::string vbdModelText(const VbdModel &model, const VbdModelSigma &sigma, TextStyle style)
{
    const bool ascii = style == TextStyle::Ascii;
    std::string text = "Vbd0 " + withSigma(model.vbd0V, sigma.vbd0V, 4, style) + " V at "
                       + fixed(model.t0Celsius, 2) + (ascii ? " degC" : " °C") + ", k1 "
                       + withSigma(toMilli(model.k1VPerK), toMilli(sigma.k1VPerK), 2, style) + " mV/K";
    // Exactly zero stands for a linear model, as VbdFit leaves k2 when no parabola is kept, so the
    // term is omitted.
    if (model.k2VPerK2 != 0.0)
        text += ", k2 " + withSigma(toMilli(model.k2VPerK2), toMilli(sigma.k2VPerK2), 3, style)
                + (ascii ? " mV/K^2" : " mV/K²");
    return text;
}

std::optional<MeanAndSd> meanAndSd(const std::vector<double> &values)
{
    if (values.empty())
        return std::nullopt;
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    double squares = 0.0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    // Divides by n − 1: 53, 54 and 55 give mean 54 and √(2/2) = 1. A single value would divide by
    // zero, so its spread is given as 0.
    const double sd = values.size() > 1 ? std::sqrt(squares / double(values.size() - 1)) : 0.0;
    return MeanAndSd{mean, sd};
}

} // namespace iv
