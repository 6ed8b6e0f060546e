#pragma once
// This run's command line, as the kernel holds it: the words a run writes
// into its files so the run can be made again.

#include <string>
#include <vector>

std::vector<std::string> ownCommandLine();

// Words as a POSIX shell reads them back: bare where that is safe, else in
// single quotes.
std::string shellWords(const std::vector<std::string> &words);
