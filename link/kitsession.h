#pragma once
// One conversation with the kit over its port, run synchronously on the
// calling thread (any thread, no event loop needed): open, identify both
// boards, one quick status exchange, one command. Every exchange with the kit
// exists here once; the panel's link worker and the command-line program both
// call it.

#include "lineport.h"
#include "kitstatus.h"
#include "protocol.h"
#include "quickstatus.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

struct Identification {
    bool connected = false;
    std::optional<QString> powerVersion; // set once the power board identified itself
    std::optional<QString> tecVersion;   // set once the TEC controller did too
    // Bytes kept coming before anything was asked (tolerateStrayLines()):
    // a device that floods the port, never the kit.
    bool neverQuiet = false;
};

class KitSession {
public:
    static constexpr std::chrono::milliseconds COMMAND_WAIT{125};

    // Where a quick status exchange stopped.
    enum class Step { None, Drain, Query, StatusLine, TecLine, TecValues, ThirdLine };

    using Pause = std::function<void(std::chrono::milliseconds)>;
    using StrayReport = std::function<void(const QByteArray &line)>;

    // Lines an exchange passes over while it waits for one of its own: the
    // three lines of a status reply that came too late, and a few late "OK"s.
    static constexpr int MAX_STRAY_LINES = 6;
    // How long the port must have stayed quiet before the first exchange on
    // it and before an exchange that follows a failed one.
    static constexpr std::chrono::milliseconds QUIET_TIME{50};

    struct Status {
        Step failedAt = Step::None;
        // The port itself failed (a hang-up, a write that did not go out), as
        // opposed to a reply that was missing or could not be used.
        bool portFailed = false;
        // Set once the status and TEC lines are read: a display draws what
        // came before a TEC value that fails.
        std::optional<QuickStatus> status;
        std::optional<KitStatus> kit; // set when the whole exchange succeeded
        bool ok() const { return failedAt == Step::None; }
    };

    KitSession();

    LinePort &port() { return m_port; }
    // Pauses after a command; cut short by the program's stop request. The
    // default sleeps.
    void setPause(Pause pause) { m_pause = std::move(pause); }
    void pause(std::chrono::milliseconds duration) { m_pause(duration); }

    // For a program that may follow another on the port, or meet a kit that
    // answers late (not the panel, whose exchanges stay exactly as they
    // are): each exchange recognises its lines by their shape and passes
    // over up to MAX_STRAY_LINES others (a late "OK" to an earlier command);
    // the first such line since the port was opened goes to report. What is
    // waiting or still trickles in is discarded until the port has been
    // quiet for QUIET_TIME before the first exchange after opening and
    // before an exchange that follows a failed one.
    void tolerateStrayLines(StrayReport report);

    // Opens the named port (115200 8N1, no flow control), input cleared.
    bool open(const QString &portName);
    void close() { m_port.close(); }
    bool isOpen() const { return m_port.isOpen(); }

    // "PV?" then "1:v?". The port stays open whatever the outcome; the
    // caller decides what to do with it.
    Identification identify();

    // Drain, "PSQ?", the status line, the TEC line, the TEC values read in
    // the display's order, the third line.
    Status quickStatus();

    // Writes one command (a line feed is appended when missing), pauses,
    // then reads and drops what the kit has answered by then.
    bool sendCommand(QByteArray command);

    // Whether the port itself has failed since it was opened: the one rule
    // for telling a lost link from a bad reply.
    bool portFailed() const { return m_port.failed(); }

private:
    // The next line, or with tolerateStrayLines() the first within the bound
    // that has the awaited shape (else the last one read).
    std::optional<QByteArray> readReply(ReplyLine awaited);
    // With tolerateStrayLines(), when the exchange before failed or none has
    // run since opening: discards until the port is quiet.
    bool settleInput();
    // Records an exchange's outcome for the next one.
    bool finished(bool ok);

    LinePort m_port;
    Pause m_pause;
    bool m_tolerant = false;
    StrayReport m_strayReport;
    bool m_strayReported = false;
    bool m_settleNext = false;
};
