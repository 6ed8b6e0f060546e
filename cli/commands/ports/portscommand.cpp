// evalkit ports: every serial port with its USB serial number, kit
// candidates marked; talks to no kit.
#include "commands/commandtable.h"
#include "run/exitcode.h"
#include "options/options.h"
#include "output/output.h"

#include <QStringList>
#include <cerrno>
#include <cstdio>

namespace {

// Prints one aligned table of the serial ports on stdout, from a single enumeration that also
// yields the marked candidates and the column widths, so the three cannot disagree. The text is
// gathered in memory and written in one go. PortsCommand adds no options and only passes the run
// context's enumerator on; it never touches the kit link.
int listPorts(const PortEnumerator &enumerate)
{
    const QList<PortEntry> ports = enumerate();
    const QStringList candidates = candidatePorts(ports);
    if (ports.isEmpty()) {
        // An empty list is a result, not a failure: the note goes to stderr, stdout stays empty
        // and the exit code is Done.
        std::fputs("evalkit: no serial ports seen\n", stderr);
        return exitcode::Done;
    }
    // The headings set the least widths. A longest name of 12 characters makes nameWidth 12 and
    // the column 14 with its two spaces.
    int nameWidth = int(QStringLiteral("PORT").size()), serialWidth = int(QStringLiteral("USB SERIAL").size());
    for (const auto &port : ports) {
        nameWidth = std::max(nameWidth, int(port.name.size()));
        serialWidth = std::max(serialWidth, int(port.serialNumber.size()));
    }
    std::string out;
    auto line = [&](const QString &kit, const QString &name, const QString &serial, const QString &description) {
        QString text = kit.leftJustified(5) + name.leftJustified(nameWidth + 2)
                       + serial.leftJustified(serialWidth + 2) + description;
        // An empty description would otherwise leave the padding of the columns before it at the
        // line's end.
        while (text.endsWith(u' '))
            text.chop(1);
        out += (text + u'\n').toStdString();
    };
    line(QStringLiteral("KIT"), QStringLiteral("PORT"), QStringLiteral("USB SERIAL"), QStringLiteral("DESCRIPTION"));
    // The "-" keeps the serial column filled for tools that split on blanks. An unmarked row has a
    // blank first column, so there the port name is the first field, not the second.
    for (const auto &port : ports)
        line(candidates.contains(port.name) ? QStringLiteral("*") : QString(), port.name,
             port.serialNumber.isEmpty() ? QStringLiteral("-") : port.serialNumber, port.description);
    out += candidates.isEmpty() ? "no kit candidate: a kit's USB serial number begins with \"NI\"\n"
                                : "* kit candidate: its USB serial number begins with \"NI\"\n";
    if (!writeStdout(out))
        return stdoutFailed(errno);
    return exitcode::Done;
}

class PortsCommand : public Command {
public:
    CLI::App *add(CLI::App &app, const char *word) override
    {
        return addSubcommand(app, word,
                             "list every serial port with its USB serial number and description; the kit's "
                             "candidates (USB serial number beginning with \"NI\") are marked with *",
                             "  evalkit ports\n  evalkit --port \"$(evalkit ports | awk '$1 == \"*\" { print $2; exit }')\" status");
    }
    int run(const RunContext &context) override { return listPorts(*context.ports); }
};

} // namespace

std::unique_ptr<Command> makePortsCommand() { return std::make_unique<PortsCommand>(); }
