// evalkit-sim: serves the simulated kit on a pseudo-terminal until stopped,
// for trying evalkit, the panel or a terminal program without a kit, and for
// rehearsing what a misbehaving kit does to them.
#include "ammeter.h"
#include "simkit.h"
#include "version.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The command line's values, with the defaults that hold when an option is absent. Several zeros
// and empty strings mean "not asked for", and apply() and waitForEnd() test for them, so a changed
// default can switch a fault on.
struct Options {
    int baud = 0;
    std::string silent;
    int replyDelayMs = 0;
    std::string flood;
    int hangUpAfter = 0;
    bool comeBack = false;
    std::vector<std::string> refused;
    int refuseAfter = 0;
    double temperatureDrift = 0.0;
    double thermalLag = 4.0;
    double temperatureJump = 0.0; // K
    double jumpAfter = 0.0;       // s
    double jumpFor = 0.0;         // s; 0: it stays
    double sipmLag = 20.0;
    double ammeterNoise = 1.0; // % of the reading
    double ammeterOffset = 0.0; // A
    bool background = false;
};

constexpr char FOOTER[] = R"text(Examples:
  evalkit-sim                                   # prints the port, serves until Ctrl-C
  evalkit --port "$(evalkit-sim --background)" status
  evalkit-sim --baud 115200 --refuse PVB        # paced as the real UART; ignores set points
  evalkit --sim status                          # evalkit's own simulated kit, no port at all
  evalkit-sim --thermal-lag 1 --sipm-lag 2      # a TEC quick enough for a demo calibration
  evalkit-sim ammeter --port "$port"            # the SiPM's dark current now, in amperes
  evalkit-sim --ammeter-offset -50e-12          # an ammeter that reads -50 pA with the bias off
  evalkit-sim --temperature-jump 30 --jump-after 20  # a sensor fault: reads 30 K high after 20 s

The simulated SiPM breaks down at 24.60 V at 25 C, rising 56.5 mV/K.

It ends on SIGINT (Ctrl-C), SIGTERM or SIGHUP, exit status 0, and once the kit
hung up after --hang-up-after N lines, unless --come-back.)text";

// Carries the options over to a new kit. serve() calls it for each kit it makes, so one that comes
// back has the same faults, with its refusal and hang-up counts set afresh.
void apply(sim::SimKit &kit, const Options &options)
{
    kit.setBaud(options.baud);
    if (options.silent == "power" || options.silent == "both")
        kit.setSilent(sim::Board::Power, true);
    if (options.silent == "tec" || options.silent == "both")
        kit.setSilent(sim::Board::Tec, true);
    kit.setReplyDelay(std::chrono::milliseconds(options.replyDelayMs));
    if (options.hangUpAfter > 0)
        kit.hangUpAfter(options.hangUpAfter);
    // An empty prefix matches every command, which is how "all" works. Each prefix gets a
    // countdown of its own: with PVB and 1:ST refused after 3, three PVB commands pass without
    // using up those of 1:ST.
    for (const auto &prefix : options.refused)
        kit.refuseCommands(prefix == "all" ? std::string() : prefix, options.refuseAfter);
    if (!options.flood.empty())
        kit.flood(options.flood + '\n');
    kit.setTemperatureDrift(options.temperatureDrift);
    kit.setThermalTimeConstant(options.thermalLag);
    if (options.temperatureJump != 0.0) {
        const auto ms = [](double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000)); };
        kit.jumpTemperatureReading(options.temperatureJump, ms(options.jumpAfter),
                                   options.jumpFor > 0 ? std::optional(ms(options.jumpFor)) : std::nullopt);
    }
    kit.setSipmLag(options.sipmLag);
    // The option is a percentage and the kit takes a fraction: the default 1.0 becomes 0.01. The
    // fixed 0.1 pA stays even at 0 %.
    kit.setAmmeterNoise(options.ammeterNoise / 100.0, 0.1e-12);
    kit.setAmmeterOffset(options.ammeterOffset);
    // The ammeter is an instrument beside the kit: the kit is served without it.
    std::string problem;
    if (!sim::makeAmmeterFolder(&problem)
        || !kit.serveAmmeter(sim::ammeterSocketPath(kit.slavePath()), &problem))
        std::fprintf(stderr, "evalkit-sim: no ammeter: %s\n", problem.c_str());
}

// evalkit-sim ammeter: one reading of the kit served on port, on stdout.
int readAmmeter(const std::string &port)
{
    std::string problem;
    // The socket path is derived from the port's path by the same function apply() uses, which is
    // how this separate process finds the running kit from the port alone.
    const auto reading = sim::readAmmeter(sim::ammeterSocketPath(port), &problem);
    if (!reading) {
        std::fprintf(stderr, "evalkit-sim ammeter: %s; is evalkit-sim serving %s?\n", problem.c_str(), port.c_str());
        return 1;
    }
    std::printf("%s\n", reading->c_str());
    return 0;
}

// Waits for SIGINT, SIGTERM or SIGHUP, blocked in every thread (the kit's
// threads start after this).
sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, sig);
    // Threads inherit the mask of the thread that creates them, so this must run before the first
    // SimKit exists. A signal left unblocked in some thread could end the process by its default
    // action instead of waiting for sigwait().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

std::string linesText(int lines)
{
    return std::to_string(lines) + (lines == 1 ? " command line" : " command lines");
}

// Until a stop signal, or (with --hang-up-after) until the kit has hung up:
// true for the hang-up.
bool waitForEnd(const sigset_t &stopSignals, const sim::SimKit &kit, const Options &options)
{
    if (options.hangUpAfter == 0) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        return false;
    }
    // 100 ms in nanoseconds: roughly the longest a hang-up goes unnoticed, while a stop signal
    // still ends the wait at once.
    const timespec slice{0, 100 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&stopSignals, nullptr, &slice) > 0)
            return false;
        if (kit.hungUp())
            return true;
    }
}

// Runs one kit after another until a stop signal or a final hang-up. With pathPipe at 0 or above
// it is the background child and reports the first path through that pipe; -1 means standard
// output.
int serve(const Options &options, int pathPipe)
{
    sigset_t stopSignals = blockStopSignals();
    std::string unplugged; // the port of the kit that hung up, with --come-back
    for (;;) {
        // Lives for one pass of the loop: returning or going round destroys it, so the old kit is
        // gone before the next is built.
        sim::SimKit kit;
        apply(kit, options);
        const std::string line = kit.slavePath() + '\n';
        if (!unplugged.empty())
            std::fprintf(stderr, "evalkit-sim: the kit on %s was unplugged after answering %s (--hang-up-after); "
                                 "it is back on %s\n",
                         unplugged.c_str(), linesText(options.hangUpAfter).c_str(), kit.slavePath().c_str());
        if (pathPipe >= 0) {
            // The parent prints the path and ends; nothing here holds its
            // standard output open, so "$(evalkit-sim --background)" returns.
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            close(null);
            (void)!write(pathPipe, line.data(), line.size());
            // The parent reads until end of file, which comes only once this last write end is
            // closed; with it left open the parent would go on waiting.
            close(pathPipe);
            // A kit that comes back finds the pipe gone and takes the other branch, whose output
            // goes to /dev/null in the background child.
            pathPipe = -1;
        } else {
            std::fputs(line.c_str(), stdout);
            // Standard output into a pipe or file is normally buffered in full, so without the
            // flush a script reading the path could wait as long as the kit is served.
            std::fflush(stdout);
        }
        if (!waitForEnd(stopSignals, kit, options))
            return 0;
        if (!options.comeBack) {
            std::fprintf(stderr, "evalkit-sim: the kit on %s was unplugged after answering %s (--hang-up-after); "
                                 "ending\n",
                         kit.slavePath().c_str(), linesText(options.hangUpAfter).c_str());
            return 0;
        }
        // Kept in a string that outlives the kit, which is destroyed at the end of this pass; the
        // next kit's message names the old port.
        unplugged = kit.slavePath();
    }
}

// Forks before any thread exists; the parent prints what the child serves.
int serveInBackground(const Options &options)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("evalkit-sim: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("evalkit-sim: fork");
        return 1;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        // _exit() skips the atexit handlers and the stdio flush inherited from the parent, so
        // output buffered before the fork is not printed twice.
        _exit(serve(options, pipeEnds[1]));
    }
    // The parent's own copy of the write end has to go first, or read() below would not see end of
    // file even with the child dead.
    close(pipeEnds[1]);
    std::string path;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        path.append(buffer, std::size_t(n));
    close(pipeEnds[0]);
    // The line feed marks a complete path. A child that ends early closes the pipe with nothing
    // sent, so the loop stops and this test catches it.
    if (path.empty() || path.back() != '\n') {
        std::fprintf(stderr, "evalkit-sim: the simulated kit did not start\n");
        return 1;
    }
    path.pop_back();
    std::printf("%s\n", path.c_str());
    std::fprintf(stderr, "evalkit-sim: PID %d serves the simulated kit on %s; \"kill %d\" ends it\n", int(child),
                 path.c_str(), int(child));
    return 0;
}

} // namespace

// The link's and the boards' faults: pacing, silence, delays, floods, hang-ups
// and refusals.
void addLinkOptions(CLI::App &app, Options &options)
{
    // The range check applies to a value given, not to the default, so 0 stays free to mean no
    // pacing. 8N1 sends 10 bits a byte: 115200 baud is 11520 bytes/s, and 11 ms is about 127
    // bytes.
    app.add_option("--baud", options.baud,
                   "pace the replies as a UART at this rate (8N1), e.g. 115200 as the real kit: a status reply "
                   "then takes about 11 ms; default: as fast as the pseudo-terminal")
        ->check(CLI::Range(300, 4000000))
        ->type_name("RATE");
    app.add_option("--silent", options.silent, "this board never answers: power, tec or both")
        ->check(CLI::IsMember({"power", "tec", "both"}))
        ->type_name("BOARD");
    app.add_option("--reply-delay", options.replyDelayMs, "every reply starts this many milliseconds late")
        ->check(CLI::Range(0, 600000))
        ->type_name("MS");
    app.add_option("--flood", options.flood, "send TEXT and a line feed again and again, replies in between")
        ->type_name("TEXT");
    app.add_option("--hang-up-after", options.hangUpAfter,
                   "close the port after answering N command lines, as a kit unplugged then")
        ->check(CLI::Range(1, 1000000000))
        ->type_name("N");
    app.add_flag("--come-back", options.comeBack,
                 "after --hang-up-after's hang-up, a new kit on a new pseudo-terminal, whose path is printed as the "
                 "first one's (and said on stderr); it hangs up again after N lines")
        ->needs("--hang-up-after");
    app.add_option("--refuse", options.refused,
                   "answer ERR to set and switch commands beginning with PREFIX (PVB, 1:ST, PBE, PAE, PDM; all: "
                   "every one) and keep the state; may be given again")
        ->type_name("PREFIX");
    app.add_option("--refuse-after", options.refuseAfter,
                   "with --refuse: take the first N such commands as usual, refuse the ones after them (a kit "
                   "that stops following mid-ramp)")
        ->check(CLI::Range(0, 1000000000))
        ->type_name("N");
}

// The physics: the TEC, the temperature sensor's faults, the SiPM and the
// ammeter.
void addPhysicsOptions(CLI::App &app, Options &options)
{
    app.add_option("--temperature-drift", options.temperatureDrift,
                   "the temperature the TEC reaches drifts by K kelvin a minute (negative: downwards), so the "
                   "measured temperature keeps moving while the TEC works against it")
        ->check(CLI::Range(-60.0, 60.0))
        ->type_name("K/min");
    // A stream prints 3.0 as "3", where std::to_string would give "3.000000"; using the constant
    // keeps the help in step with the physics.
    std::ostringstream rateText;
    rateText << sim::TEC_MAX_RATE;
    const std::string rate = rateText.str();
    app.add_option("--thermal-lag", options.thermalLag,
                   "the TEC's time constant in seconds: how fast the measured temperature follows the set point, "
                   "never faster than " + rate + " K/s, as a TEC's current limit allows (TempOK once within 0.5 C "
                   "of it for 5 s)")
        ->check(CLI::Range(0.05, 3600.0))
        ->type_name("S");
    auto *jump = app.add_option("--temperature-jump", options.temperatureJump,
                                "a sensor or wiring fault: the temperature the kit reports steps by K kelvin "
                                "(negative: down) --jump-after seconds after the start, and stays there; the "
                                "plate, the SiPM and TempOK stay where they are (for rehearsing how track and "
                                "the device hold)")
                     ->check(CLI::Range(-100.0, 100.0))
                     ->type_name("K");
    auto *jumpAfter = app.add_option("--jump-after", options.jumpAfter,
                                     "with --temperature-jump: seconds from the start to the step")
                          ->check(CLI::Range(0.0, 1e6))
                          ->type_name("S");
    // The smallest value is 1 ms, the unit apply() rounds to, so a given length cannot collapse to
    // zero; leaving the option out keeps 0, a jump without an end.
    app.add_option("--jump-for", options.jumpFor,
                   "with --temperature-jump: the reading comes back after S seconds (default: it stays off)")
        ->check(CLI::Range(0.001, 1e6))
        ->type_name("S")
        ->needs(jump);
    // Set once both options exist, since each needs the other: a step without its time, or a time
    // without a step, is a parse error.
    jump->needs(jumpAfter);
    jumpAfter->needs(jump);
    app.add_option("--sipm-lag", options.sipmLag,
                   "the SiPM's time constant in seconds behind the measured temperature (why a calibration soaks "
                   "after TempOK)")
        ->check(CLI::Range(0.05, 3600.0))
        ->type_name("S");
    app.add_option("--ammeter-noise", options.ammeterNoise,
                   "the ammeter's noise, in % of the reading (plus 0.1 pA)")
        ->check(CLI::Range(0.0, 100.0))
        ->type_name("PERCENT");
    app.add_option("--ammeter-offset", options.ammeterOffset,
                   "a mis-zeroed ammeter: A added to every reading, with the bias off too (e.g. -50e-12)")
        ->check(CLI::Range(-1e-6, 1e-6))
        ->type_name("A");
}

// Parses the options, then takes one of three ways: the ammeter subcommand reads a running kit,
// --background serves from a child process, and otherwise the kit is served here.
int main(int argc, char **argv)
{
    CLI::App app("Serves a simulated VARNO TO8 SiPM evaluation kit on a new pseudo-terminal and prints its path; "
                 "the options make it misbehave as a faulty kit or link would.",
                 "evalkit-sim");
    app.footer(FOOTER);
    app.set_version_flag("--version", "evalkit-sim " + std::to_string(VER_MAJOR) + "." + std::to_string(VER_MINOR)
                                          + VER_MICRO);
    Options options;
    addLinkOptions(app, options);
    addPhysicsOptions(app, options);
    std::string ammeterPort;
    auto *ammeter = app.add_subcommand("ammeter",
                                       "print the simulated SiPM's dark current on the kit served on PORT, in amperes "
                                       "(one reading: the bias and SiPM temperature of this moment)");
    ammeter->add_option("--port", ammeterPort, "the port evalkit-sim printed")->required()->type_name("PORT");
    app.require_subcommand(0, 1);
    app.add_flag("--background", options.background,
                 "print the port's path and return; the kit is served on by a process of its own, whose PID "
                 "goes to stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive as this exception too: exit() prints their text and gives 0.
        // Other codes are folded into 2, so a script can tell a usage error from the 1 that
        // readAmmeter() and serveInBackground() return on failure.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (ammeter->parsed())
        return readAmmeter(ammeterPort);
    return options.background ? serveInBackground(options) : serve(options, -1);
}
