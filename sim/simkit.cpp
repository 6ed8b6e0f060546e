/*
 * Runs the simulated kit as one thread around a poll loop, with callers' methods locking m_mutex
 * to change or read the parts that thread works on. Bytes read from the master go through
 * takeBytes, which cuts them into lines, to takeLine, which records a line, wakes waiters, and
 * writes the protocol's answer. A change in what the loop should watch is followed by a byte on
 * the wake pipe, because the poll has no timeout. Closing the master is left to the kit's thread,
 * which signals m_changed once it is done.
 */
#include "simkit.h"

#include <cerrno>
#include <poll.h>

namespace sim {

SimKit::SimKit()
{
    // The thread uses the other members at once, so it starts in the body, when all of them have
    // been constructed.
    m_thread = std::thread([this] { run(); });
}

SimKit::~SimKit()
{
    // The flood is stopped before the lock is taken, since its thread needs m_mutex in floodOnce.
    stopFlood();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Lines already read may still be in takeBytes's loop; with writing stopped, their answers
        // end at once instead of going out.
        m_pty.stopWriting();
    }
    // m_stop alone would not end a poll that waits without limit; the byte makes run() come round
    // to its check.
    m_pty.wake('s');
    m_thread.join();
}

void SimKit::setLowPower(bool on) { std::lock_guard lock(m_mutex); m_physics.state().lowPower = on; }
void SimKit::setAutoMode(bool on) { std::lock_guard lock(m_mutex); m_physics.state().autoMode = on; }

void SimKit::setThermalTimeConstant(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_physics.setThermalTimeConstant(seconds);
}

// The clock is read once the lock is held, here and in the other calls that pass the physics a
// time, so the times it is given never run backwards between threads.
void SimKit::settleTemperature() { std::lock_guard lock(m_mutex); m_physics.settle(Clock::now()); }

void SimKit::setTemperatureDrift(double kelvinPerMinute)
{
    std::lock_guard lock(m_mutex);
    m_physics.setTemperatureDrift(Clock::now(), kelvinPerMinute);
}

// Both values change under one lock, so a command is answered with the old pair or the new one,
// never a mix.
void SimKit::setSetpoints(double vbiasSet, double setTemperature)
{
    std::lock_guard lock(m_mutex);
    m_physics.state().vbiasSet = vbiasSet;
    m_physics.state().setTemperature = setTemperature;
}

void SimKit::setSipmLag(double seconds) { std::lock_guard lock(m_mutex); m_physics.setSipmLag(Clock::now(), seconds); }
void SimKit::setSipm(const SipmModel &model) { std::lock_guard lock(m_mutex); m_physics.setSipm(model); }
SipmModel SimKit::sipm() { std::lock_guard lock(m_mutex); return m_physics.sipm(); }

KitState SimKit::state()
{
    std::lock_guard lock(m_mutex);
    // The model is brought up to this moment first; the copy returned would otherwise date from
    // the last time something advanced it.
    m_physics.advance(Clock::now());
    return m_physics.state();
}

void SimKit::setAmmeterNoise(double relative, double absolute, unsigned seed)
{
    std::lock_guard lock(m_mutex);
    m_physics.setAmmeterNoise(relative, absolute, seed);
}

void SimKit::setAmmeterOffset(double amperes)
{
    std::lock_guard lock(m_mutex);
    m_physics.setAmmeterOffset(amperes);
}

double SimKit::ammeterReading()
{
    std::lock_guard lock(m_mutex);
    return m_physics.ammeterReading(Clock::now());
}

bool SimKit::serveAmmeter(const std::string &socketPath, std::string *problem)
{
    const int listening = AmmeterServer::listenAt(socketPath, problem);
    if (listening < 0)
        return false;
    std::lock_guard lock(m_mutex);
    m_ammeter.serve(listening, socketPath);
    // The poll under way was set up with the earlier descriptors; waking it makes run() build the
    // set again with this socket.
    m_pty.wake('a');
    return true;
}

void SimKit::setSilent(Board board, bool silent) { std::lock_guard lock(m_mutex); m_faults.setSilent(board, silent); }

void SimKit::setReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_faults.setReplyDelay(delay);
}

void SimKit::setStatusFieldCount(int count) { std::lock_guard lock(m_mutex); m_faults.setStatusFieldCount(count); }

void SimKit::overrideReply(Reply reply, std::optional<std::string> bytes)
{
    std::lock_guard lock(m_mutex);
    m_faults.overrideReply(reply, std::move(bytes));
}

// Written on the caller's thread with the lock held, so the bytes cannot split a reply. When
// paced, the lock stays held for the whole time on the wire: 1152 bytes at 115200 baud take 100
// ms.
void SimKit::inject(const std::string &bytes) { std::lock_guard lock(m_mutex); m_pty.writeAll(bytes); }

void SimKit::jumpTemperatureReading(double kelvin, std::chrono::milliseconds after,
                                    std::optional<std::chrono::milliseconds> lasting)
{
    std::lock_guard lock(m_mutex);
    const auto from = Clock::now() + after;
    // The end counts from the start of the jump, not from the call: after 2 s and lasting 3 s, the
    // reading is off from 2 s to 5 s from now.
    m_faults.jumpTemperatureReading(kelvin, from, lasting ? std::optional(from + *lasting) : std::nullopt);
}

void SimKit::hangUp()
{
    std::unique_lock lock(m_mutex);
    // The thread polls the master, so it is the one to close it.
    m_faults.setHungUp();
    m_pty.wake('h');
    // Waiting releases the lock so that run() can take it and close the master. If the master is
    // already closed, this returns at once.
    m_changed.wait(lock, [this] { return m_pty.master() < 0; });
}

void SimKit::hangUpOnCommand(const std::string &prefix) { std::lock_guard lock(m_mutex); m_faults.hangUpOnCommand(prefix); }
void SimKit::hangUpAfter(int exchanges) { std::lock_guard lock(m_mutex); m_faults.hangUpAfter(exchanges); }

void SimKit::refuseCommands(const std::string &prefix, int after)
{
    std::lock_guard lock(m_mutex);
    m_faults.refuseCommands(prefix, after);
}

// A reply is written under the same lock, so a new rate applies from the next write and not in the
// middle of a reply.
void SimKit::setBaud(int baud) { std::lock_guard lock(m_mutex); m_pty.setBaud(baud); }

bool SimKit::hungUp() const
{
    std::lock_guard lock(m_mutex);
    return m_faults.hungUp();
}

void SimKit::flood(const std::string &line)
{
    m_flood.start(line, [this](const char *data, std::size_t size) { return floodOnce(data, size); });
}

void SimKit::stopFlood() { m_flood.stop(); }

// One write of the flood, under the lock so it never lands inside a reply.
// A paced wire carries a flood no faster than its rate either.
Flood::Attempt SimKit::floodOnce(const char *data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    Flood::Attempt attempt;
    attempt.fd = m_pty.master();
    if (attempt.fd < 0 || m_stop) {
        attempt.closed = true;
        return attempt;
    }
    // At most 64 bytes when paced, about 5.6 ms at 115200 baud, so the lock comes free between
    // pieces and replies get their turn.
    attempt.written = m_pty.writeOnce(data, size, 64);
    // Taken straight after the write, before unlocking or anything else can change errno.
    attempt.error = errno;
    return attempt;
}

std::vector<ReceivedLine> SimKit::received() const
{
    std::lock_guard lock(m_mutex);
    return m_record.lines();
}

std::string SimKit::receivedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_record.bytes();
}

std::vector<std::string> SimKit::receivedTexts() const
{
    std::vector<std::string> texts;
    // received() takes the lock itself and m_mutex is not recursive, so this method must not hold
    // it.
    for (const auto &line : received())
        texts.push_back(line.text);
    return texts;
}

void SimKit::clearRecord()
{
    std::lock_guard lock(m_mutex);
    m_record.clear();
}

bool SimKit::waitUntil(const std::function<bool(const std::vector<ReceivedLine> &)> &pred,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // pred runs with m_mutex held, so it must not call SimKit methods that lock. It is tried again
    // after each recorded line and when the master closes; at the timeout its last result is
    // returned.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_record.lines()); });
}

bool SimKit::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil([count](const auto &record) { return record.size() >= count; }, timeout);
}

// The kit's thread: waits on the wake pipe, the master and the ammeter's
// socket, and answers whichever has something.
void SimKit::run()
{
    for (;;) {
        // poll skips entries whose descriptor is -1 and leaves their revents at 0, so a closed
        // master or an ammeter not being served needs no case of its own.
        pollfd fds[3] = {{m_pty.wakeReader(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_faults.hungUp() && m_pty.master() >= 0)
                hangUpNow();
            fds[1].fd = m_pty.master();
            fds[2].fd = m_ammeter.socket();
        }
        // An interrupted poll goes on with no revents set, so the checks below do nothing and the
        // loop starts over.
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            m_pty.drainWake();
        // Called without the lock, because ammeterReading() takes it for each reading.
        if (fds[2].fd >= 0 && (fds[2].revents & POLLIN))
            AmmeterServer::answerClients(fds[2].fd, [this] { return ammeterReading(); });
        if (fds[1].fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[512];
        const ssize_t n = m_pty.read(buffer, sizeof buffer);
        if (n > 0)
            takeBytes(buffer, std::size_t(n));
    }
}

void SimKit::takeBytes(const char *bytes, std::size_t size)
{
    std::unique_lock lock(m_mutex);
    m_pending.append(bytes, size);
    std::size_t end;
    // A read can end anywhere: "ab\ncd" gives the line "ab" and leaves "cd" until its line feed
    // comes. hungUp() is checked on each pass because takeLine may release the lock, letting
    // another thread ask for a hang-up.
    while (!m_faults.hungUp() && (end = m_pending.find('\n')) != std::string::npos) {
        const std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (!takeLine(lock, line))
            break;
    }
}

// One command line: hung up on, or recorded and (after any delay) answered.
// False when no more lines are to be taken now.
bool SimKit::takeLine(std::unique_lock<std::mutex> &lock, const std::string &line)
{
    if (m_faults.hangsUpOn(line)) {
        hangUpNow();
        return false;
    }
    m_record.add(Clock::now(), line);
    m_changed.notify_all();
    if (const auto delay = m_faults.replyDelay(); delay.count() > 0) {
        // Released during the delay so that tests can see the recorded line and change the kit
        // meanwhile. The answer is then made from the state after the delay, unless the kit was
        // stopped or hung up in between.
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
        if (m_stop || m_faults.hungUp())
            return false;
    }
    m_pty.writeAll(m_protocol.answer(line, Clock::now()));
    if (!m_faults.lastExchange())
        return true;
    waitForSlaveToRead(lock);
    hangUpNow();
    return false;
}

// Unplugged once the last reply is through: closing the master sooner would
// take unread bytes with it. The bytes reach the slave's queue a moment
// after the write; then the kit waits (up to 1 s) for the other side to
// read them.
void SimKit::waitForSlaveToRead(std::unique_lock<std::mutex> &lock)
{
    const auto start = Clock::now();
    bool arrived = false;
    int waiting = 0;
    while ((waiting = m_pty.unreadAtSlave()) >= 0 && Clock::now() < start + std::chrono::seconds(1)) {
        arrived = arrived || waiting > 0;
        // An empty queue means "read" only once bytes have been seen in it: counts of 0, 30, 0 end
        // the wait at the second 0. If none are ever seen, because the reply was empty or was read
        // between two looks, 100 ms ends it.
        if (waiting == 0 && (arrived || Clock::now() > start + std::chrono::milliseconds(100)))
            break;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.lock();
    }
}

// Needs m_mutex held and must run on the kit's thread, which polls and reads this descriptor. The
// signal releases a caller waiting in hangUp().
void SimKit::hangUpNow()
{
    m_faults.setHungUp();
    m_pty.closeMaster();
    m_changed.notify_all();
}

} // namespace sim
