#pragma once
// Whether a program named on the command line can be run, checked before
// anything is sent: a mistyped name must not cost a bias ramp.

#include <optional>
#include <string>

// Empty when execvp would find `program` (through PATH when it holds no
// slash) as an executable file; otherwise why not, in a few words.
std::optional<std::string> programProblem(const std::string &program);
