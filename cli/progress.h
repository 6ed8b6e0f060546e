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
    // A line of its own; the live line, if any, is ended first.
    void note(const std::string &text);
    void finish();

private:
    Mode m_mode;
    std::chrono::milliseconds m_plainEvery;
    std::chrono::steady_clock::time_point m_lastPlain{};
    bool m_plainShown = false;
    bool m_liveOpen = false;
};

// Live on a terminal, Off when quiet or when plain lines are not wanted.
Progress::Mode progressMode(bool quiet, bool plainWhenNotTerminal);
