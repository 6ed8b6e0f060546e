#pragma once
// The record of every command line the kit took, in order, with the moment
// it arrived, and the same lines as the bytes they came in.
//
// Locking: none of its own. SimKit's mutex guards it, and SimKit's condition
// variable tells those waiting on it of each new line.

#include "simclock.h"

#include <string>
#include <vector>

namespace sim {

struct ReceivedLine {
    Clock::time_point at;
    std::string text; // without its line feed
};

class CommandRecord {
public:
    void add(Clock::time_point at, const std::string &line)
    {
        m_bytes += line + '\n';
        m_lines.push_back({at, line});
    }
    const std::vector<ReceivedLine> &lines() const { return m_lines; }
    const std::string &bytes() const { return m_bytes; }
    void clear()
    {
        m_lines.clear();
        m_bytes.clear();
    }

private:
    std::vector<ReceivedLine> m_lines;
    std::string m_bytes;
};

} // namespace sim
