#pragma once
// This run's command line, as the kernel holds it: the words a run writes
// into its files so the run can be made again.

#include <string>
#include <vector>

std::vector<std::string> ownCommandLine();
