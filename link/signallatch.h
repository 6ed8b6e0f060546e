#pragma once
// The one place where the programs catch their stop signals (SIGTERM, SIGINT,
// SIGHUP). The handler only does what is safe in a signal handler: it sets a
// lock-free flag and writes one byte to a pipe. A program with an event loop
// watches the pipe with a notifier (StopSignals); a synchronous one looks at
// the flags and waits on the pipe with poll().
//
// A signal that is ignored when the latch is installed (nohup, a background
// job) stays ignored. One latch at a time; destroying it puts back the
// actions it found.

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <vector>

class SignalLatch {
public:
    enum class Second {
        EndsProcess, // each kind is caught once; its next signal takes the default action
        IsCaught,    // every signal is caught; the second one (but a SIGHUP) sets secondCaught()
    };

    SignalLatch(std::initializer_list<int> kinds, Second second);
    ~SignalLatch();
    SignalLatch(const SignalLatch &) = delete;
    SignalLatch &operator=(const SignalLatch &) = delete;

    // The flags live as long as the program, so a reference taken before the
    // latch is installed sees its signals too.
    static const std::atomic_bool &firstCaught();
    static const std::atomic_bool &secondCaught();

    // The pipe's read end: readable once a signal has been caught.
    int wakeFd() const { return m_readEnd; }
    // The signals caught since the last call, in order; empties the pipe.
    std::vector<int> takeCaught();

private:
    struct Saved {
        int signal;
        struct sigaction action;
    };
    std::vector<Saved> m_saved;
    int m_readEnd = -1;
};
