#pragma once

// The whole of evalkit after Qt's start-up: arguments, the kit, the command.
// Returns the exit code.
int runEvalkit(int argc, const char *const argv[]);
