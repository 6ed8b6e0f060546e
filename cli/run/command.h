#pragma once
// One subcommand of evalkit: its options (added to the command line by
// add()), the checks between them, and its run. What a command needs from
// the frame (a kit, the port list, a program after "--") is declared in its
// row of the command table (commands/commandtable.cpp), not asked of it.

#include "runcontext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

class Command {
public:
    virtual ~Command() = default;

    // Adds the subcommand word with its options to app; the values land in
    // the command's own members as CLI11 reads them.
    virtual CLI::App *add(CLI::App &app, const char *word) = 0;

    // Once CLI11 has accepted the words: the checks between options, with the
    // program after "--" (given: "--" was there). Empty, or why the run is
    // refused, without the program's name.
    virtual std::optional<std::string> finish(const std::optional<std::vector<std::string>> &program)
    {
        (void)program;
        return std::nullopt;
    }

    // For a command that talks to the kit, before the port is touched (a bad
    // path must send nothing): empty, or why the run cannot start.
    virtual std::string prepare() { return {}; }
    // The connection failed after prepare(): undo what it made.
    virtual void abandon() {}

    // The run. context.kitLink is open when the command's row needs a kit
    // and no dry run was asked; otherwise it is null.
    virtual int run(const RunContext &context) = 0;

    // Set by --dry-run of a command whose row allows one: the frame then
    // connects to nothing.
    bool dryRunAsked = false;
};

// What a command needs from the frame, as git's table of commands says it.
enum class KitNeed {
    Nothing,  // reads files (vbd)
    PortList, // the system's serial ports (ports)
    Kit,      // an open session with the kit
};

struct CommandNeeds {
    KitNeed kit = KitNeed::Kit;
    bool programAfterDashes = false; // the words after the first "--" are the command to run
    bool usbSerial = false;          // with --port too, the port's USB serial number (for a file's header)
    bool dryRun = false;             // --dry-run runs it with no kit
};

class Command;
struct CommandEntry {
    const char *word;
    CommandNeeds needs;
    std::unique_ptr<Command> (*make)();
};
