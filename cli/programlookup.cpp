/*
 * Tells whether a program name could be executed: nullopt when it could, else a short reason. A
 * name with a slash is checked as a path by itself; other names are tried in each PATH folder in
 * order until one holds a runnable file.
 */
#include "programlookup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The regular-file test is needed because a folder usually passes the X_OK test too.
bool runnable(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> programProblem(const std::string &program)
{
    if (program.find('/') != std::string::npos) {
        if (runnable(program))
            return std::nullopt;
        // Asked again because runnable() does not tell which of its checks failed.
        struct stat info {};
        if (::stat(program.c_str(), &info) != 0)
            return std::string(std::strerror(errno));
        return std::string(S_ISREG(info.st_mode) ? "not executable" : "not a file");
    }
    // execvp's search: PATH, or the system's default path when PATH is unset;
    // an empty entry is the current folder.
    const char *path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    std::size_t begin = 0;
    // PATH "/bin::/opt" tries "/bin", then ".", then "/opt".
    for (;;) {
        const std::size_t end = folders.find(':', begin);
        const std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (runnable((folder.empty() ? "." : folder) + "/" + program))
            return std::nullopt;
        if (end == std::string::npos)
            return std::string("not found in PATH");
        begin = end + 1;
    }
}
