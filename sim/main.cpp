// evalkit-sim: serves the simulated kit on a pseudo-terminal until stopped,
// for trying evalkit, the panel or a terminal program without a kit, and for
// rehearsing what a misbehaving kit does to them.
#include "simkit.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Options {
    int baud = 0;
    std::string silent;
    int replyDelayMs = 0;
    std::string flood;
    int hangUpAfter = 0;
    std::vector<std::string> refused;
    int refuseAfter = 0;
    double temperatureDrift = 0.0;
    bool background = false;
};

constexpr char FOOTER[] = R"text(Examples:
  evalkit-sim                                   # prints the port, serves until Ctrl-C
  evalkit --port "$(evalkit-sim --background)" status
  evalkit-sim --baud 115200 --refuse PVB        # paced as the real UART; ignores set points
  evalkit --sim status                          # evalkit's own simulated kit, no port at all

It ends on SIGINT (Ctrl-C), SIGTERM or SIGHUP, exit status 0.)text";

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
    for (const auto &prefix : options.refused)
        kit.refuseCommands(prefix == "all" ? std::string() : prefix, options.refuseAfter);
    if (!options.flood.empty())
        kit.flood(options.flood + '\n');
    kit.setTemperatureDrift(options.temperatureDrift);
}

// Waits for SIGINT, SIGTERM or SIGHUP, blocked in every thread (the kit's
// threads start after this).
sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, sig);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int serve(const Options &options, int pathPipe)
{
    sigset_t stopSignals = blockStopSignals();
    sim::SimKit kit;
    apply(kit, options);
    const std::string line = kit.slavePath() + '\n';
    if (pathPipe >= 0) {
        // The parent prints the path and ends; nothing here holds its
        // standard output open, so "$(evalkit-sim --background)" returns.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
        (void)!write(pathPipe, line.data(), line.size());
        close(pathPipe);
    } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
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
        _exit(serve(options, pipeEnds[1]));
    }
    close(pipeEnds[1]);
    std::string path;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        path.append(buffer, std::size_t(n));
    close(pipeEnds[0]);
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

int main(int argc, char **argv)
{
    CLI::App app("Serves a simulated VARNO TO8 SiPM evaluation kit on a new pseudo-terminal and prints its path; "
                 "the options make it misbehave as a faulty kit or link would.",
                 "evalkit-sim");
    app.footer(FOOTER);
    Options options;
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
    app.add_option("--refuse", options.refused,
                   "answer ERR to set and switch commands beginning with PREFIX (PVB, 1:ST, PBE, PAE, PDM; all: "
                   "every one) and keep the state; may be given again")
        ->type_name("PREFIX");
    app.add_option("--refuse-after", options.refuseAfter,
                   "with --refuse: take the first N such commands as usual, refuse the ones after them (a kit "
                   "that stops following mid-ramp)")
        ->check(CLI::Range(0, 1000000000))
        ->type_name("N");
    app.add_option("--temperature-drift", options.temperatureDrift,
                   "the temperature the TEC reaches drifts by K kelvin a minute (negative: downwards), so the "
                   "measured temperature keeps moving while the TEC works against it")
        ->check(CLI::Range(-60.0, 60.0))
        ->type_name("K/min");
    app.add_flag("--background", options.background,
                 "print the port's path and return; the kit is served on by a process of its own, whose PID "
                 "goes to stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return options.background ? serveInBackground(options) : serve(options, -1);
}
