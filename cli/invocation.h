#pragma once
// One run of evalkit as its command line asked for it, values checked.

#include "portchoice.h"
#include "sweepoptions.h"

#include <QByteArray>
#include <optional>
#include <string>

struct Invocation {
    enum class Command { Ports, Status, Send, WaitTempOk, Log, Sweep };
    Command command = Command::Status;

    PortChoice choice;
    bool sim = false;
    bool quiet = false;

    bool json = false;        // status
    QByteArray kitCommand;    // set and the switches: the whole command line
    std::optional<double> timeoutSeconds; // wait: empty waits until interrupted
    std::string csvPath;      // log and sweep: a file that must not exist yet
    double intervalSeconds = 1.0;
    std::optional<double> durationSeconds;
    sweep::SweepOptions sweep;
};

struct ParsedArguments {
    std::optional<Invocation> invocation; // empty: exit with exitCode after printing
    int exitCode = 0;
    std::string out; // help and version
    std::string err; // the error line
};

ParsedArguments parseArguments(int argc, const char *const argv[]);
