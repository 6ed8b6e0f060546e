/*
 * Splits the kernel's NUL-separated argument list into words; an empty argument stays an empty
 * word.
 */
#include "owncommandline.h"

#include <fstream>

std::vector<std::string> ownCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');)
        words.push_back(word);
    return words;
}
