/*
 * Finds out, without starting it, why a program could not be run, and gives the first reason met.
 */
#include "programlookup.h"

#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> programProblem(const std::string &program)
{
    if (program.find('/') == std::string::npos) {
        // As execvp searches: the folders of PATH.
        if (QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty())
            return std::string("not found in PATH");
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0)
        return std::string(std::strerror(errno));
    // A folder usually has its execute bit set, so the access check alone would let it through.
    if (!S_ISREG(info.st_mode))
        return std::string("not a file");
    // Comes last because access() tells only about permission, not about the kind of file.
    if (::access(program.c_str(), X_OK) != 0)
        return std::string("not executable");
    return std::nullopt;
}
