#pragma once
// One subcommand of evalkit: its options (added to the command line by
// add()), the checks between them, and its run. The frame (evalkit.cpp)
// parses, settles files, connects and calls run(); commandlist.cpp holds
// the one list of subcommands.

#include "discovery.h"
#include "kitsession.h"
#include "runcontext.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

class Command {
public:
    virtual ~Command() = default;

    // The subcommand's word: "status".
    virtual const char *name() const = 0;
    // Adds the subcommand with its options to app; the values land in the
    // command's own members as CLI11 reads them.
    virtual CLI::App *add(CLI::App &app) = 0;

    // Whether the words after the first "--" are this command's program to
    // run (sweep) rather than plain arguments.
    virtual bool takesProgram() const { return false; }
    // Once CLI11 has accepted the words: the checks between options, with the
    // program after "--" (given: "--" was there). Empty, or why the run is
    // refused, without the program's name.
    virtual std::optional<std::string> finish(const std::optional<std::vector<std::string>> &program)
    {
        (void)program;
        return std::nullopt;
    }

    // The whole run for a command that does not talk to the kit (ports);
    // empty: connect and call run().
    virtual std::optional<int> runWithoutKit(const PortEnumerator &enumerate)
    {
        (void)enumerate;
        return std::nullopt;
    }
    // With --port, whether to learn the port's USB serial number from the
    // port list (tens of milliseconds; worth it for a file's header).
    virtual bool wantsUsbSerial() const { return false; }
    // Before the port is touched (a bad path must send nothing): empty, or
    // why the run cannot start.
    virtual std::string prepare() { return {}; }
    // The connection failed after prepare(): undo what it made.
    virtual void abandon() {}

    virtual int run(KitSession &session, const RunContext &context) = 0;
};
