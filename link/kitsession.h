#pragma once
// One conversation with the kit over its port, run synchronously on the
// calling thread: open, identify both boards, one quick status exchange, one
// command. Every exchange with the kit exists here once; the panel's link
// worker and the command-line program both call it.

#include "lineport.h"
#include "kitstatus.h"
#include "quickstatus.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The kit's TEC values as numbers. The measured temperature and the current
// are texts on the kit's side and may fail to read as numbers; the set
// temperature always reads (a quick status whose set temperature does not is
// a failed exchange).
struct TecValues {
    std::optional<double> temperature;
    std::optional<double> current;
    double setTemperature = 0.0;
};

struct Identification {
    bool connected = false;
    std::optional<QString> powerVersion; // set once the power board identified itself
    std::optional<QString> tecVersion;   // set once the TEC controller did too
};

class KitSession {
public:
    static constexpr std::chrono::milliseconds COMMAND_WAIT{125};

    // Where a quick status exchange stopped.
    enum class Step { None, Drain, Query, StatusLine, TecLine, TecValues, ThirdLine, Abandoned };

    // What the display made of a parsed status: shown, refused (a TEC value
    // could not be taken; the exchange fails), or abandoned (the program is
    // ending: the exchange stops quietly).
    enum class Shown { Yes, Refused, Abandoned };
    using Display = std::function<Shown(const QuickStatus &)>;
    using Pause = std::function<void(std::chrono::milliseconds)>;

    struct Status {
        Step failedAt = Step::None;
        std::optional<QuickStatus> status; // set once the status and TEC lines are read
        std::optional<TecValues> tec;      // set once the TEC values are taken
        std::optional<KitStatus> kit;      // set when the whole exchange succeeded
        bool ok() const { return failedAt == Step::None; }
    };

    KitSession();

    LinePort &port() { return m_port; }
    // Pauses after a command; cut short by the program's stop request. The
    // default sleeps.
    void setPause(Pause pause) { m_pause = std::move(pause); }
    void pause(std::chrono::milliseconds duration) { m_pause(duration); }

    // Opens the named port (115200 8N1, no flow control), input cleared.
    bool open(const QString &portName);
    void close() { m_port.close(); }
    bool isOpen() const { return m_port.isOpen(); }

    // "PV?" then "1:v?". The port stays open whatever the outcome; the
    // caller decides what to do with it.
    Identification identify();

    // Drain, "PSQ?", the status line, the TEC line, the display (by default
    // only taking the TEC values, in the display's order), the third line.
    Status quickStatus(const Display &display = {});

    // Writes one command (a line feed is appended when missing), pauses,
    // then reads and drops what the kit has answered by then.
    bool sendCommand(QByteArray command);

private:
    LinePort m_port;
    Pause m_pause;
};

// Takes the TEC values out of a TEC line in the display's order:
// temperature, set temperature, current. Empty optional: a value the display
// would fail on is missing or not a number.
std::optional<TecValues> takeTecValues(const QString &tecStatus);
