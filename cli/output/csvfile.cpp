/*
 * Keeps one descriptor and, for a regular file, the byte count of its whole lines. create or
 * useStdout has to come before the first write; comments and records both end in writeLine, which
 * picks the stdout or the file path. A failed write or close goes through failed(), which keeps
 * errno for error().
 */
#include "csvfile.h"

#include "output.h"
#include "writeall.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CsvFile::~CsvFile() { close(); }

std::string CsvFile::create(const std::string &path)
{
    // A file still open is ended first, as the new descriptor replaces its number.
    close();
    // O_EXCL makes the existence test and the creation one step. O_APPEND also puts the next write
    // at the new end after a cut, not at the old offset.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? path + " exists already; evalkit never overwrites a file, choose a new name"
                               : "cannot create " + path + ": " + std::strerror(errno);
    m_fd = fd;
    m_stdout = false;
    m_path = path;
    m_size = 0;
    m_error = 0;
    m_lastSync = std::chrono::steady_clock::now();
    return {};
}

void CsvFile::useStdout()
{
    close();
    m_fd = STDOUT_FILENO;
    m_stdout = true;
    m_path = "standard output";
    m_error = 0;
}

bool CsvFile::failed()
{
    // Has to run right after the failing call, before another can change errno. The false it
    // returns lets callers write "call || failed()".
    m_error = errno;
    return false;
}

bool CsvFile::writeLine(const std::string &line)
{
    if (m_fd < 0) {
        errno = EBADF;
        return failed();
    }
    if (m_stdout)
        return writeStdout(line) || failed();
    // A regular file takes the whole line in one call; writeAll only
    // covers a short write (disk full, or a signal on a slow file system).
    const std::size_t done = writeAll(m_fd, line.data(), line.size(), ENOSPC);
    if (done < line.size()) {
        // Comes before ftruncate, which may change errno. With m_size at 100 and 30 of 50 bytes
        // taken, the file is cut from 130 back to 100.
        failed();
        // What went out of this line is cut off again: every line that
        // remains is whole.
        if (done > 0)
            (void)::ftruncate(m_fd, m_size);
        return false;
    }
    m_size += off_t(line.size());
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastSync >= std::chrono::seconds(1)) {
        m_lastSync = now;
        ::fdatasync(m_fd);
    }
    return true;
}

bool CsvFile::writeComment(const std::string &text) { return writeLine("# " + text + "\n"); }

bool CsvFile::writeRecord(const std::vector<std::string> &fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            line += ',';
        line += csvField(fields[i]);
    }
    return writeLine(line + "\n");
}

bool CsvFile::close()
{
    if (m_fd < 0)
        return true;
    if (m_stdout) {
        m_fd = -1;
        return true;
    }
    // Two separate statements, so the descriptor is closed even when the sync fails. If both fail,
    // error() holds the errno of the close.
    const bool synced = ::fdatasync(m_fd) == 0 || failed();
    const bool closed = ::close(m_fd) == 0 || failed();
    m_fd = -1;
    return synced && closed;
}

void CsvFile::discard()
{
    // For stdout there is no file to remove, and descriptor 1 stays open.
    if (m_fd < 0 || m_stdout) {
        m_fd = -1;
        return;
    }
    close();
    ::unlink(m_path.c_str());
}

std::string csvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // Each quote is followed by a second one: a"b becomes "a""b".
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}
