#include "commandtable.h"

std::vector<std::unique_ptr<Command>> allCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    for (auto make : {makePortsCommand, makeStatusCommand, makeSetCommand, makeBiasCommand, makeAmpsCommand,
                      makeDarkModeCommand, makeWaitCommand, makeLogCommand, makeSweepCommand, makeTrackCommand,
                      makeCalibrateCommand, makeOffCommand, makeVbdCommand})
        commands.push_back(make());
    return commands;
}
