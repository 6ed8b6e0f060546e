/*
 * Lists the subcommands, each row joining the word typed, what the command needs and the function
 * that makes it. Rows with the same needs share one of the constants. The table is built at the
 * first call and kept, so the reference handed out stays valid for later calls.
 */
#include "commandtable.h"

namespace {

constexpr CommandNeeds KIT{KitNeed::Kit, false, false, false};
constexpr CommandNeeds KIT_FOR_FILE{KitNeed::Kit, false, true, false}; // writes a file with a header
constexpr CommandNeeds KIT_PROGRAM{KitNeed::Kit, true, true, true};    // runs a command at each point

} // namespace

const std::vector<CommandEntry> &commandTable()
{
    static const std::vector<CommandEntry> table{
        {"ports", {KitNeed::PortList}, makePortsCommand},
        {"status", KIT, makeStatusCommand},
        {"set", KIT, makeSetCommand},
        {"bias", KIT, makeBiasCommand},
        {"amps", KIT, makeAmpsCommand},
        {"darkmode", KIT, makeDarkModeCommand},
        {"wait", KIT, makeWaitCommand},
        {"log", KIT_FOR_FILE, makeLogCommand},
        {"sweep", KIT_PROGRAM, makeSweepCommand},
        {"track", KIT_FOR_FILE, makeTrackCommand},
        {"calibrate", KIT_PROGRAM, makeCalibrateCommand},
        {"off", KIT, makeOffCommand},
        {"vbd", {KitNeed::Nothing}, makeVbdCommand},
    };
    return table;
}
