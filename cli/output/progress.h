#pragma once
// Progress on stderr: one line rewritten in place on a terminal, or plain
// lines (at most one per plainEvery) when stderr is a file or a pipe.

#include <chrono>
#include <string>

class Progress {
public:
    enum class Mode { Off, Live, Plain };
    explicit Progress(Mode mode, std::chrono::milliseconds plainEvery = std::chrono::seconds(5));
    ~Progress() { finish(); }

    void update(const std::string &text);
    // Whether an update now would be shown: a caller that updates at every
    // row asks first, so a fast log neither builds texts nobody sees nor
    // floods the terminal (the live line changes at most ten times a second).
    bool due() const;
    // A line of its own; the live line, if any, is ended first.
    void note(const std::string &text);
    void finish();

private:
    Mode m_mode;
    std::chrono::milliseconds m_plainEvery;
    std::chrono::steady_clock::time_point m_lastPlain{};
    bool m_plainShown = false;
    bool m_liveOpen = false;
    std::chrono::steady_clock::time_point m_lastLive{};
};

// Live on a terminal, Off when quiet or when plain lines are not wanted.
Progress::Mode progressMode(bool quiet, bool plainWhenNotTerminal);
