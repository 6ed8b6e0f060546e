#pragma once
// What a sweep's command measured, read from the last line of its standard
// output: one number ("1234", "5.6e-3"), or a JSON object of numbers
// ({"counts": 1234, "gain": 1.8e6}). Anything else is nothing usable, with
// the reason.

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CapturedValues {
    // One number: under the key "" (the column "result"); an object: its keys
    // in order (the columns "result_<key>"). Empty: nothing usable.
    std::vector<std::pair<std::string, double>> values;
    std::string problem; // why nothing (or not everything) was usable
};

CapturedValues readCapturedOutput(const std::string &output);

// The column of a key: "result" for "", else "result_<key>".
std::string capturedColumn(const std::string &key);
