/*
 * Reads the process's own arguments from the kernel and joins words into a line that a shell
 * splits back into the same words.
 */
#include "owncommandline.h"

#include <fstream>

std::vector<std::string> ownCommandLine()
{
    // Each argument there ends with a NUL, so an empty argument comes back as an empty word. If
    // the file cannot be opened, the list is empty.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');)
        words.push_back(word);
    return words;
}

std::string shellWords(const std::vector<std::string> &words)
{
    std::string line;
    for (const auto &word : words) {
        if (!line.empty())
            line += ' ';
        // An empty word must be quoted, as '', or it would vanish from the line.
        const bool bare = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                  "0123456789_@%+=:,./-")
                                               == std::string::npos;
        if (bare) {
            line += word;
            continue;
        }
        // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds \'
        // and opens them again: it's becomes 'it'\''s'.
        line += '\'';
        for (const char c : word)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}
