/*
 * Shows a run's state on stderr as a rewritten line, as spaced plain lines or not at all. Callers
 * ask due() before building a text for update(); Plain enforces its interval in update() too,
 * while Live prints whatever it is given. note() and finish() end an open live line, so what
 * follows starts on a fresh one.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

Progress::Progress(Mode mode, std::chrono::milliseconds plainEvery) : m_mode(mode), m_plainEvery(plainEvery) {}

void Progress::update(const std::string &text)
{
    switch (m_mode) {
    case Mode::Off:
        return;
    case Mode::Live:
        // Back to the line's start, the new text, then clear what is left of the old one.
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        m_liveOpen = true;
        m_lastLive = std::chrono::steady_clock::now();
        return;
    case Mode::Plain: {
        const auto now = std::chrono::steady_clock::now();
        // The first text is shown at once. With the default 5 s, updates at 0, 3 and 6 s print at
        // 0 and 6.
        if (m_plainShown && now - m_lastPlain < m_plainEvery)
            return;
        m_plainShown = true;
        m_lastPlain = now;
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    }
}

bool Progress::due() const
{
    const auto now = std::chrono::steady_clock::now();
    switch (m_mode) {
    case Mode::Off:
        return false;
    case Mode::Live:
        return !m_liveOpen || now - m_lastLive >= std::chrono::milliseconds(100);
    case Mode::Plain:
        return !m_plainShown || now - m_lastPlain >= m_plainEvery;
    }
    return false;
}

void Progress::note(const std::string &text)
{
    finish();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void Progress::finish()
{
    // The flag makes a repeated call harmless, such as the destructor's after an explicit
    // finish().
    if (m_liveOpen) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        m_liveOpen = false;
    }
}

Progress::Mode progressMode(bool quiet, bool plainWhenNotTerminal)
{
    // Quiet wins even on a terminal.
    if (quiet)
        return Progress::Mode::Off;
    if (isatty(STDERR_FILENO))
        return Progress::Mode::Live;
    return plainWhenNotTerminal ? Progress::Mode::Plain : Progress::Mode::Off;
}
