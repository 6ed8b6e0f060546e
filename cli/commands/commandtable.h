#pragma once
// Every subcommand of evalkit, in the order the help lists them, with what
// each needs from the frame. A new subcommand is a folder of its own and one
// row in commandtable.cpp.

#include "run/command.h"

#include <vector>

const std::vector<CommandEntry> &commandTable();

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
