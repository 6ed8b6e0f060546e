/*
 * Brings the bytes of a file or of standard input to a RunReader and signals when rows have come.
 * open() reads what is there and then follows: for a file, the timer and the watcher both lead to
 * poll(); for a pipe, a notifier leads to readStdin(). readToEnd() instead blocks until the input
 * ends and follows nothing. The reader writes into m_data through a reference, so restart()
 * replaces both together.
 */
#include "runsource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int POLL_MS = 50;
constexpr std::size_t CHUNK = 1 << 20;

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

RunSource::RunSource(QObject *parent) : QObject(parent), m_data(std::make_unique<RunData>())
{
    m_reader = std::make_unique<RunReader>(*m_data);
    m_timer.setInterval(POLL_MS);
    connect(&m_timer, &QTimer::timeout, this, &RunSource::poll);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RunSource::poll);
}

RunSource::~RunSource() { closeFile(); }

void RunSource::closeFile()
{
    // The notifier goes first, as it must not watch a closed descriptor. Standard input belongs to
    // the process and is left open.
    m_notifier.reset();
    if (m_fd >= 0 && !m_stdin)
        ::close(m_fd);
    m_fd = -1;
}

QString RunSource::open(const QString &path)
{
    m_path = path;
    if (path == QLatin1String("-")) {
        m_stdin = true;
        m_fd = STDIN_FILENO;
        struct stat st {};
        // Standard input redirected from a file is read to its end at once and not followed.
        if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
            readMore();
            m_reader->finish();
            m_ended = true;
            return {};
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &RunSource::readStdin);
        readStdin();
        return {};
    }
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return systemReason(errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Opening a directory for reading succeeds, so it is caught here. st starts zeroed, so
        // after a failed fstat() the reason comes from errno.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        closeFile();
        return systemReason(error);
    }
    // Inode and device together identify the open file; poll() compares them with what the path
    // leads to.
    m_inode = st.st_ino;
    m_device = st.st_dev;
    m_reader->expectBytes(st.st_size);
    // readMore() tells only whether rows came, so a read error is looked for in errno, cleared
    // first so that an older value is not taken for one.
    errno = 0;
    readMore();
    if (errno == EISDIR || errno == EIO) {
        const int error = errno;
        closeFile();
        return systemReason(error);
    }
    m_watcher.addPath(path);
    m_timer.start();
    return {};
}

QString RunSource::readToEnd(const QString &path)
{
    m_path = path;
    if (path == QLatin1String("-")) {
        m_stdin = true;
        m_fd = STDIN_FILENO;
    } else {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return systemReason(errno);
    }
    struct stat st {};
    // A pipe has no size to announce; its columns grow as rows come.
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
        m_reader->expectBytes(st.st_size);
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            closeFile();
            return systemReason(error);
        }
        if (n == 0)
            break;
        m_reader->feed(buffer.data(), std::size_t(n));
    }
    m_reader->finish();
    m_ended = true;
    closeFile();
    return {};
}

RunData RunSource::takeData()
{
    RunData run = std::move(*m_data);
    *m_data = RunData();
    return run;
}

bool RunSource::readMore()
{
    const std::size_t before = m_data->rows();
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Counts the bytes read, for poll() to compare with the file's size.
        m_offset += n;
        m_reader->feed(buffer.data(), std::size_t(n));
    }
    // False when only part of a line came: the bytes wait in the reader and no row was added.
    return m_data->rows() != before;
}

void RunSource::readStdin()
{
    std::vector<char> buffer(CHUNK);
    const std::size_t before = m_data->rows();
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // EAGAIN: all there is for now
        if (n == 0) {
            m_reader->finish();
            m_ended = true;
            m_notifier.reset();
            break;
        }
        m_reader->feed(buffer.data(), std::size_t(n));
    }
    // The end is signalled even when it brought no row. open() calls this directly, so grown() can
    // be sent before open() returns.
    if (m_data->rows() != before || m_ended)
        emit grown();
}

void RunSource::restart(const QString &why)
{
    closeFile();
    m_offset = 0;
    // Pointers into the old run end here; the new one has another generation number.
    m_data = std::make_unique<RunData>();
    m_reader = std::make_unique<RunReader>(*m_data);
    m_fd = ::open(m_path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // If the file cannot be opened, the run stays empty and m_fd negative, which makes poll() try
    // again.
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
        m_inode = st.st_ino;
        m_device = st.st_dev;
        readMore();
    }
    if (!m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path); // a file replaced by rename is watched no longer
    emit restarted(why);
    emit grown();
}

void RunSource::poll()
{
    if (m_stdin)
        return;
    struct stat atPath {};
    if (::stat(m_path.toLocal8Bit().constData(), &atPath) != 0)
        return; // gone for now (being replaced): the open file is kept until a new one is there
    // The path may lead to a new file while m_fd still reads the old one, so the two are compared.
    if (m_fd < 0 || atPath.st_ino != m_inode || atPath.st_dev != m_device) {
        restart(QStringLiteral("%1 was replaced; read again from its start").arg(m_path));
        return;
    }
    struct stat open {};
    if (::fstat(m_fd, &open) != 0)
        return;
    // Fewer bytes than were already read, say 1200 after 5000, means that the rows kept no longer
    // match the file.
    if (open.st_size < m_offset) {
        restart(QStringLiteral("%1 was cut; read again from its start").arg(m_path));
        return;
    }
    // The size is tested first, so that a poll without news neither reads nor allocates a buffer.
    if (open.st_size > m_offset && readMore())
        emit grown();
}
