#pragma once
// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) for a synchronous program, caught by the same signal
// latch as the panel's: its flags are what the loops look at, and its pipe
// wakes the waits between exchanges.
// The first signal asks the run to end after the row in hand; a second one
// also cuts short the exchange under way.

#include <atomic>
#include <chrono>

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (once).
void installInterruptHandlers();

// Set by the first signal.
const std::atomic_bool &stopRequested();
// Set by the second signal; the port's stop flag points here while a row is
// being finished.
const std::atomic_bool &abortRequested();

inline bool interrupted() { return stopRequested().load(); }

// Sleeps for duration or until a signal arrives, whichever is first; true
// when the run is to stop. A signal that came before the call returns at once.
bool waitUnlessInterrupted(std::chrono::steady_clock::duration duration);
