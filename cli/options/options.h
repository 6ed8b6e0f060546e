#pragma once
// Options whose values CLI11 reads by the entry rules as it parses: a value
// that does not fit throws CLI::ValidationError with the whole message, so
// the run is refused before anything is opened.

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using NumberReader = std::function<std::variant<double, std::string>(const std::string &text)>;

// An option (or, for a name without "-", a positional) whose value read
// lands in target.
CLI::Option *addNumber(CLI::App &app, const std::string &name, double &target, NumberReader read,
                       const std::string &help);
// The same for an option without a default: empty unless given.
CLI::Option *addNumber(CLI::App &app, const std::string &name, std::optional<double> &target, NumberReader read,
                       const std::string &help);

// An option that takes one of a few words; what names it in the message.
CLI::Option *addWord(CLI::App &app, const std::string &name, std::string &target,
                     const std::vector<std::string> &words, const std::string &help);

// The subcommand, with the common options' reminder as its footer; every
// subcommand's help ends with its examples.
CLI::App *addSubcommand(CLI::App &app, const char *name, const std::string &description,
                        const std::string &examples);
