/*
 * Uses the same number parser as the CSV fields, so a zero is read as a data field would be.
 */
#include "recordedzero.h"

#include "csvfields.h"
#include "runcolumns.h"

#include <cmath>
#include <cstdio>

std::variant<double, std::string> recordedZero(std::string_view value, double maxAmperes)
{
    double zero = 0.0;
    if (parseCsvNumber(value, zero) && std::isfinite(zero) && std::abs(zero) <= maxAmperes)
        return zero;
    char most[32];
    std::snprintf(most, sizeof most, "%g", maxAmperes);
    // Quotes at most 40 characters, which bounds the message.
    return "its line \"# " + std::string(runcolumns::AMMETER_ZERO) + ": " + std::string(value.substr(0, 40))
           + "\" is no ammeter zero (a current of at most " + most + " A either way)";
}
