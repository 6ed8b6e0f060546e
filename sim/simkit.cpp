#include "simkit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <locale>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr double kAmbient = 25.0;
constexpr double kVBiasTau = 0.4;       // seconds

std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

std::optional<double> number(const std::string &text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    if (in.fail())
        return std::nullopt;
    return value;
}

const char *yesNo(bool on) { return on ? "Yes" : "No"; }

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

SimKit::SimKit()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slavePath = name;

    termios raw{};
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe failed");

    m_lastAdvance = Clock::now();
    m_thread = std::thread([this] { run(); });
}

SimKit::~SimKit()
{
    stopFlood();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    const char wake = 's';
    (void)!write(m_wake[1], &wake, 1);
    m_thread.join();
    closeMaster();
    if (m_ammeter >= 0) {
        ::close(m_ammeter);
        ::unlink(m_ammeterPath.c_str());
    }
    ::close(m_slave);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void SimKit::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void SimKit::setLowPower(bool on) { std::lock_guard lock(m_mutex); m_state.lowPower = on; }
void SimKit::setAutoMode(bool on) { std::lock_guard lock(m_mutex); m_state.autoMode = on; }
void SimKit::setThermalTimeConstant(double seconds) { std::lock_guard lock(m_mutex); m_thermalTau = seconds; }

void SimKit::settleTemperature()
{
    std::lock_guard lock(m_mutex);
    advance(Clock::now());
    m_state.temperature = reachableTemperature();
    m_state.sipmTemperature = m_state.temperature;
}

void SimKit::setTemperatureDrift(double kelvinPerMinute)
{
    std::lock_guard lock(m_mutex);
    advance(Clock::now()); // the drift so far stays as it was
    m_driftPerSecond = kelvinPerMinute / 60.0;
}

void SimKit::setSetpoints(double vbiasSet, double setTemperature)
{
    std::lock_guard lock(m_mutex);
    m_state.vbiasSet = vbiasSet;
    m_state.setTemperature = setTemperature;
}

void SimKit::setSipmLag(double seconds)
{
    std::lock_guard lock(m_mutex);
    advance(Clock::now());
    m_sipmTau = seconds;
}

void SimKit::setSipm(const SipmModel &model) { std::lock_guard lock(m_mutex); m_sipm = model; }
SipmModel SimKit::sipm() { std::lock_guard lock(m_mutex); return m_sipm; }

void SimKit::setAmmeterNoise(double relative, double absolute, unsigned seed)
{
    std::lock_guard lock(m_mutex);
    m_noiseRelative = std::max(0.0, relative);
    m_noiseAbsolute = std::max(0.0, absolute);
    m_random.seed(seed);
}

double SimKit::ammeterReading()
{
    std::lock_guard lock(m_mutex);
    advance(Clock::now());
    const double current = darkCurrent(m_sipm, m_state.sipmBias(), m_state.sipmTemperature);
    std::normal_distribution<double> unit(0.0, 1.0);
    const double noise = m_noiseRelative * current * unit(m_random) + m_noiseAbsolute * unit(m_random);
    return current + noise;
}

bool SimKit::serveAmmeter(const std::string &socketPath, std::string *problem)
{
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        *problem = "the socket path " + socketPath + " is empty or too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A socket left behind by a simulator that ended without removing it: the
    // port it was named after is ours now.
    ::unlink(socketPath.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        *problem = "cannot serve the ammeter on " + socketPath + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_ammeter >= 0) {
        ::close(m_ammeter);
        ::unlink(m_ammeterPath.c_str());
    }
    m_ammeter = fd;
    m_ammeterPath = socketPath;
    const char wake = 'a';
    (void)!write(m_wake[1], &wake, 1);
    return true;
}

// Each client gets one reading and the end of the stream; nothing is read
// from it, so a client that never reads holds nothing up.
void SimKit::answerAmmeter(int listening)
{
    for (;;) {
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        char text[64];
        const int n = std::snprintf(text, sizeof text, "%.6e\n", ammeterReading());
        (void)!::send(client, text, std::size_t(n), MSG_NOSIGNAL);
        ::close(client);
    }
}

KitState SimKit::state()
{
    std::lock_guard lock(m_mutex);
    advance(Clock::now());
    return m_state;
}

void SimKit::setSilent(Board board, bool silent)
{
    std::lock_guard lock(m_mutex);
    (board == Board::Power ? m_silentPower : m_silentTec) = silent;
}

void SimKit::jumpTemperatureReading(double kelvin, std::chrono::milliseconds after,
                                    std::optional<std::chrono::milliseconds> lasting)
{
    std::lock_guard lock(m_mutex);
    m_jump.kelvin = kelvin;
    m_jump.from = Clock::now() + after;
    m_jump.until.reset();
    if (lasting)
        m_jump.until = m_jump.from + *lasting;
}

void SimKit::setReplyDelay(std::chrono::milliseconds delay) { std::lock_guard lock(m_mutex); m_delay = delay; }
void SimKit::setStatusFieldCount(int count) { std::lock_guard lock(m_mutex); m_statusFields = count; }

void SimKit::overrideReply(Reply reply, std::optional<std::string> bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes)
        m_overrides[reply] = *bytes;
    else
        m_overrides.erase(reply);
}

void SimKit::inject(const std::string &bytes)
{
    std::lock_guard lock(m_mutex);
    writeAll(bytes);
}

void SimKit::hangUp()
{
    std::unique_lock lock(m_mutex);
    // The thread polls the master, so it is the one to close it.
    m_hungUp = true;
    const char wake = 'h';
    (void)!write(m_wake[1], &wake, 1);
    m_recorded.wait(lock, [this] { return m_master < 0; });
}

void SimKit::hangUpOnCommand(const std::string &prefix)
{
    std::lock_guard lock(m_mutex);
    m_hangUpPrefix = prefix;
}

void SimKit::hangUpAfter(int exchanges)
{
    std::lock_guard lock(m_mutex);
    m_exchangesLeft = exchanges;
}

void SimKit::refuseCommands(const std::string &prefix, int after)
{
    std::lock_guard lock(m_mutex);
    m_refused.push_back({prefix, std::max(0, after)});
}

void SimKit::setBaud(int baud)
{
    std::lock_guard lock(m_mutex);
    m_baud = std::max(0, baud);
}

bool SimKit::hungUp() const
{
    std::lock_guard lock(m_mutex);
    return m_hungUp;
}

void SimKit::flood(const std::string &line)
{
    stopFlood();
    if (line.empty())
        return;
    // Whole lines in one chunk, so a write cut short resumes mid-chunk
    // without breaking the line pattern.
    std::string chunk;
    while (chunk.size() < 16384)
        chunk += line;
    m_flooding = true;
    m_floodThread = std::thread([this, chunk] {
        std::size_t offset = 0;
        while (m_flooding) {
            int fd;
            ssize_t n;
            {
                std::lock_guard lock(m_mutex);
                fd = m_master;
                if (fd < 0 || m_stop)
                    return;
                // A paced wire carries a flood no faster than its rate either.
                const std::size_t piece = m_baud > 0 ? std::min<std::size_t>(64, chunk.size() - offset)
                                                     : chunk.size() - offset;
                if (m_baud > 0)
                    waitForWire(piece);
                n = write(fd, chunk.data() + offset, piece);
            }
            if (n > 0) {
                m_floodedBytes += std::size_t(n);
                offset = (offset + std::size_t(n)) % chunk.size();
            } else if (n < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                poll(&out, 1, 20);
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    });
}

void SimKit::stopFlood()
{
    m_flooding = false;
    if (m_floodThread.joinable())
        m_floodThread.join();
}

std::vector<ReceivedLine> SimKit::received() const
{
    std::lock_guard lock(m_mutex);
    return m_record;
}

std::string SimKit::receivedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_rawRecord;
}

std::vector<std::string> SimKit::receivedTexts() const
{
    std::vector<std::string> texts;
    for (const auto &line : received())
        texts.push_back(line.text);
    return texts;
}

void SimKit::clearRecord()
{
    std::lock_guard lock(m_mutex);
    m_record.clear();
    m_rawRecord.clear();
}

bool SimKit::waitUntil(const std::function<bool(const std::vector<ReceivedLine> &)> &pred,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, timeout, [&] { return pred(m_record); });
}

bool SimKit::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil([count](const auto &record) { return record.size() >= count; }, timeout);
}

void SimKit::run()
{
    for (;;) {
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_hungUp) {
                closeMaster();
                m_recorded.notify_all();
            }
            fds[1].fd = m_master;
            fds[2].fd = m_ammeter;
        }
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(m_wake[0], drain, sizeof drain) > 0) {}
        }
        if (fds[2].fd >= 0 && (fds[2].revents & POLLIN))
            answerAmmeter(fds[2].fd);
        if (fds[1].fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[512];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::unique_lock lock(m_mutex);
        m_pending.append(buffer, std::size_t(n));
        std::size_t end;
        while (!m_hungUp && (end = m_pending.find('\n')) != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (m_hangUpPrefix && startsWith(line, *m_hangUpPrefix)) {
                m_hangUpPrefix.reset();
                m_hungUp = true;
                closeMaster();
                m_recorded.notify_all();
                break;
            }
            m_rawRecord += line + '\n';
            m_record.push_back({Clock::now(), line});
            m_recorded.notify_all();
            if (m_delay.count() > 0) {
                const auto delay = m_delay;
                lock.unlock();
                std::this_thread::sleep_for(delay);
                lock.lock();
                if (m_stop || m_hungUp)
                    break;
            }
            handleLine(line);
            if (m_exchangesLeft && --*m_exchangesLeft <= 0) {
                // Unplugged once the last reply is through: closing the
                // master sooner would take unread bytes with it. The bytes
                // reach the slave's queue a moment after the write.
                const auto start = Clock::now();
                bool arrived = false;
                int waiting = 0;
                while (ioctl(m_slave, FIONREAD, &waiting) == 0 && Clock::now() < start + std::chrono::seconds(1)) {
                    arrived = arrived || waiting > 0;
                    if (waiting == 0 && (arrived || Clock::now() > start + std::chrono::milliseconds(100)))
                        break;
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    lock.lock();
                }
                m_exchangesLeft.reset();
                m_hungUp = true;
                closeMaster();
                m_recorded.notify_all();
                break;
            }
        }
    }
}

void SimKit::handleLine(const std::string &line)
{
    advance(Clock::now());
    const bool tec = startsWith(line, "1:");
    if (tec ? m_silentTec : m_silentPower)
        return;

    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    const bool query = !line.empty() && line.back() == '?';
    for (auto &refusal : m_refused) {
        if (query || !startsWith(line, refusal.prefix))
            continue;
        if (refusal.takenBeforehand > 0) {
            --refusal.takenBeforehand;
            continue;
        }
        writeAll("ERR\n");
        return;
    }
    auto flag = [&](bool &target) {
        if (arg == "0" || arg == "1") {
            target = arg == "1";
            writeAll("OK\n");
        } else {
            writeAll("ERR\n");
        }
    };

    if (line == "PV?") {
        sendReply(Reply::PowerIdentity, "VARNO NIVOR-PWR power board\n");
        sendReply(Reply::PowerVersion, "Firmware hash: 3f9a2c7e\n");
    } else if (line == "1:v?") {
        sendReply(Reply::TecIdentity, "VARNO NIVOR-CTL TEC controller\n");
        sendReply(Reply::TecVersion, "Firmware hash: b41d08e5\n");
    } else if (line == "PSQ?") {
        sendReply(Reply::StatusLine, statusLine());
        sendReply(Reply::TecLine, tecLine());
        sendReply(Reply::ThirdLine, "END\n");
    } else if (word == "PVB" && number(arg)) {
        m_state.vbiasSet = *number(arg);
        writeAll("OK\n");
    } else if (word == "1:ST" && number(arg)) {
        m_state.setTemperature = *number(arg);
        m_tempOkRule.restart();
        writeAll("OK\n");
    } else if (word == "PBE") {
        flag(m_state.biasOn);
    } else if (word == "PAE") {
        flag(m_state.ampsOn);
    } else if (word == "PDM") {
        flag(m_state.darkMode);
    } else {
        writeAll("ERR\n");
    }
}

void SimKit::sendReply(Reply reply, const std::string &normal)
{
    const auto found = m_overrides.find(reply);
    writeAll(found == m_overrides.end() ? normal : found->second);
}

// Sleeps until `bytes` more bytes would have left a UART at m_baud: each
// piece reaches the other side once its last bit has.
void SimKit::waitForWire(std::size_t bytes)
{
    const auto now = Clock::now();
    const auto perByte = std::chrono::duration<double>(10.0 / m_baud);
    m_wireFree = std::max(now, m_wireFree) + std::chrono::duration_cast<Clock::duration>(perByte * double(bytes));
    std::this_thread::sleep_until(m_wireFree);
}

void SimKit::writeAll(const std::string &bytes)
{
    // Pieces of 16 bytes (1.4 ms at 115200 baud): the other side sees a
    // reply arrive as it would from the wire, not all at once at its end.
    constexpr std::size_t PIECE = 16;
    std::size_t done = 0, paced = 0;
    while (done < bytes.size() && m_master >= 0 && !m_stop) {
        const std::size_t piece = m_baud > 0 ? std::min(PIECE, bytes.size() - done) : bytes.size() - done;
        if (m_baud > 0 && done + piece > paced) {
            waitForWire(done + piece - paced);
            paced = done + piece;
        }
        const ssize_t n = write(m_master, bytes.data() + done, piece);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{m_master, POLLOUT, 0};
            poll(&out, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

void SimKit::advance(Clock::time_point now)
{
    const double dt = std::chrono::duration<double>(now - m_lastAdvance).count();
    m_lastAdvance = now;
    KitState &s = m_state;

    const double vbiasTarget = s.biasOn ? s.vbiasSet : 5.0;
    s.vbias += (vbiasTarget - s.vbias) * (1.0 - std::exp(-dt / kVBiasTau));

    // The TEC pulls the temperature toward the set point with a thermal lag,
    // never faster than its current allows; on USB power alone it cannot
    // reach quite as low. What it reaches may drift.
    m_drifted += m_driftPerSecond * dt;
    const double pulled = (reachableTemperature() - s.temperature) * (1.0 - std::exp(-dt / m_thermalTau));
    s.temperature += std::clamp(pulled, -TEC_MAX_RATE * dt, TEC_MAX_RATE * dt);
    const double maxCurrent = s.lowPower ? 675.0 : 900.0;
    const double current = 12.0 * (kAmbient - s.setTemperature) + 150.0 * (s.temperature - s.setTemperature);
    s.tecCurrent = std::clamp(current, -90.0, maxCurrent);

    s.sipmTemperature += (s.temperature - s.sipmTemperature) * (1.0 - std::exp(-dt / std::max(m_sipmTau, 1e-3)));
    s.tempOk = m_tempOkRule.update(now, s.temperature, s.setTemperature);
}

double SimKit::reachableTemperature() const
{
    return std::max(m_state.setTemperature, m_state.lowPower ? -45.0 : -50.0) + m_drifted;
}

std::string SimKit::statusLine()
{
    const KitState &s = m_state;
    std::vector<std::string> fields = {
        fixed(s.vbias, 2), fixed(s.vbiasSet, 2),
        fixed(s.ampsOn ? (s.lowPower ? 4.86 : 5.0) : 0.0, 2), "5.00",
        fixed(s.ampsOn ? -5.0 : 0.0, 2), "-5.00",
        yesNo(s.ampsOn), yesNo(s.biasOn), yesNo(s.lowPower), yesNo(s.tempOk),
        yesNo(s.darkMode || s.autoMode), "No", yesNo(s.autoMode)};
    fields.resize(std::size_t(std::max(1, m_statusFields)), "No");
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "; " : "") + fields[i];
    return line + '\n';
}

std::string SimKit::tecLine()
{
    const KitState &s = m_state;
    const auto now = Clock::now();
    const bool jumped = now >= m_jump.from && (!m_jump.until || now < *m_jump.until);
    const double reading = s.temperature + (jumped ? m_jump.kelvin : 0.0);
    return "TEC: OK: " + fixed(reading, 2) + " C: " + fixed(s.tecCurrent, 0) + " mA: Tset: "
           + fixed(s.setTemperature, 2) + " C\n";
}

} // namespace sim
