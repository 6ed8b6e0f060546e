#pragma once
// The bias set points among the command lines the simulated kit received
// ("PVB 28.5"), picked out once for every suite that checks what a ramp sent.
// Read in the kit's own words, as the simulator records them, not through
// link/'s command table: a fault there is not mirrored here.

#include "sim/simkit.h"

#include <algorithm>
#include <string>
#include <vector>

struct BiasSetPoint {
    sim::Clock::time_point at;
    double volts;
    std::string text; // the whole line, without its line feed
};

inline bool isBiasSetPoint(const std::string &text)
{
    return text.rfind("PVB ", 0) == 0;
}

// The volts of a line for which isBiasSetPoint holds.
inline double biasSetPointVolts(const std::string &text)
{
    return std::stod(text.substr(4));
}

inline std::vector<BiasSetPoint> biasSetPointsIn(const std::vector<sim::ReceivedLine> &lines)
{
    std::vector<BiasSetPoint> points;
    for (const auto &line : lines)
        if (isBiasSetPoint(line.text))
            points.push_back({line.at, biasSetPointVolts(line.text), line.text});
    return points;
}

// The volts of each set point among the texts, in the order sent.
inline std::vector<double> biasSetPointVoltsIn(const std::vector<std::string> &texts)
{
    std::vector<double> volts;
    for (const auto &text : texts)
        if (isBiasSetPoint(text))
            volts.push_back(biasSetPointVolts(text));
    return volts;
}

// Whether a set point went out below the highest one sent before it: the
// ramp has turned back down.
inline bool biasSetPointFell(const std::vector<sim::ReceivedLine> &lines)
{
    double highest = 0;
    for (const auto &point : biasSetPointsIn(lines)) {
        if (point.volts < highest)
            return true;
        highest = std::max(highest, point.volts);
    }
    return false;
}
