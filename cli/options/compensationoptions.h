#pragma once
// The compensation model's options, shared by `evalkit track` and
// `evalkit sweep overvoltage`: --vbd, --at, --coefficient, --quadratic and
// --max-bias (and --overvoltage where one overvoltage is held), each read by
// the entry rules and checked against its range as it is parsed.

#include "link/compensation.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

struct CompensationOptions {
    CLI::Option *overvoltage = nullptr; // null unless asked for
    CLI::Option *vbd = nullptr;
    CLI::Option *at = nullptr;
    CLI::Option *coefficient = nullptr;
    CLI::Option *quadratic = nullptr;
    CLI::Option *maxBias = nullptr;
};

enum class OvervoltageOption { Included, Left };

// Adds the options to sub; their values land in params.
CompensationOptions addCompensationOptions(CLI::App &sub, CompensationParams &params, OvervoltageOption overvoltage);

// For a command where the model is needed only in one form: empty when
// --vbd, --at and --coefficient were given, else the message naming the
// ones missing (`what` says where they are needed: "sweep overvoltage").
std::optional<std::string> missingCompensationOptions(const CompensationOptions &options, const std::string &what);

// The first model option given, for a form that has no use for it; null when none.
const CLI::Option *givenCompensationOption(const CompensationOptions &options);
