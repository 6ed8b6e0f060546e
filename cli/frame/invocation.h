#pragma once
// One run of evalkit as its command line asked for it, values checked.

#include "run/command.h"
#include "portchoice.h"

#include <memory>
#include <string>

// The options every subcommand takes, before or after its name.
struct CommonOptions {
    PortChoice choice;
    // --device: the kit behind this Tango device, through the device backend.
    QString device;
    bool sim = false;
    bool quiet = false;
};

struct ParsedArguments {
    std::unique_ptr<Command> command; // empty: exit with exitCode after printing
    CommandNeeds needs;               // the command's row of the table
    CommonOptions common;
    int exitCode = 0;
    std::string out; // help and version
    std::string err; // the error line
};

ParsedArguments parseArguments(int argc, const char *const argv[]);
