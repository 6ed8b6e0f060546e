#pragma once
// One conversation with the kit over its port, run synchronously on the
// calling thread (any thread, no event loop needed): open, identify both
// boards, one quick status exchange, one command. Every exchange with the kit
// exists here once; the panel's link worker and the command-line program both
// call it. To the command-line program it is one of the two Kits (kit.h).

#include "kit.h"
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

class KitSession : public Kit {
public:
    static constexpr std::chrono::milliseconds COMMAND_WAIT{125};

    using StrayReport = std::function<void(const QByteArray &line)>;

    // Lines an exchange passes over while it waits for one of its own: the
    // three lines of a status reply that came too late, and a few late "OK"s.
    static constexpr int MAX_STRAY_LINES = 6;
    // How long the port must have stayed quiet before the first exchange on
    // it and before an exchange that follows a failed one.
    static constexpr std::chrono::milliseconds QUIET_TIME{50};

    KitSession();

    LinePort &port() { return m_port; }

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
    // The port opened last, as the port list names it.
    QString linkName() const override { return m_portName; }
    bool isOpen() const { return m_port.isOpen(); }

    // "PV?" then "1:v?". The port stays open whatever the outcome; the
    // caller decides what to do with it.
    Identification identify();

    // Drain, "PSQ?", the status line, the TEC line, the TEC values read in
    // the display's order, the third line.
    Status quickStatus() override;

    // Writes one command's bytes (a line feed is appended when missing),
    // pauses, then reads and drops what the kit has answered by then. The
    // panel sends its queued lines so; a port never refuses.
    bool sendCommand(QByteArray command);
    Sent send(const KitCommand &command) override { return sendCommand(command.bytes()) ? Sent::Sent : Sent::Failed; }

    // Whether the port itself has failed since it was opened: the one rule
    // for telling a lost link from a bad reply.
    bool linkFailed() const override { return m_port.failed(); }

protected:
    void stopFlagChanged(const std::atomic_bool *stop) override { m_port.setStopFlag(stop); }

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
    QString m_portName;
    bool m_tolerant = false;
    StrayReport m_strayReport;
    bool m_strayReported = false;
    bool m_settleNext = false;
};
