#pragma once
// Every subcommand of evalkit, in the order the help lists them. A new
// subcommand is a file of its own and one line in commandlist.cpp.

#include "run/command.h"

#include <memory>
#include <vector>

std::vector<std::unique_ptr<Command>> allCommands();

std::unique_ptr<Command> makePortsCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeSetCommand();
std::unique_ptr<Command> makeBiasCommand();
std::unique_ptr<Command> makeAmpsCommand();
std::unique_ptr<Command> makeDarkModeCommand();
std::unique_ptr<Command> makeWaitCommand();
std::unique_ptr<Command> makeLogCommand();
std::unique_ptr<Command> makeSweepCommand();
std::unique_ptr<Command> makeOffCommand();
std::unique_ptr<Command> makeTrackCommand();
std::unique_ptr<Command> makeCalibrateCommand();
std::unique_ptr<Command> makeVbdCommand();
