// Test helper: simulated kits for a test in another process (the Tango
// device's test drives it from Python). Starts N kits and prints their
// pseudo-terminals, one a line; then takes commands on standard input, one a
// line, and answers each with one line:
//   received K      the command lines kit K took since the last clear, tab-separated
//   clear K         forgets them
//   hangup K        closes kit K's pseudo-terminal, as an unplugged bridge does
//   revive K        a new kit K on a new pseudo-terminal; answers its path
//   lowpower K 0|1  the power board's LowPower word (a change on the kit's side)
//   tec K SECONDS   the thermal time constant of kit K's temperature
//   settle K        kit K's temperature at its set point at once (a kit cooled long before)
//   refuse K PREFIX kit K answers ERR to set commands starting with PREFIX (until revived)
//   delay K MS      every reply of kit K starts MS milliseconds late
//   polls K         when kit K took each status query since the last clear, in
//                   seconds of the monotonic clock, tab-separated
//   ammeter K       kit K's picoammeter on the socket evalkit-sim's would have
//                   for its pty (evalkit-sim ammeter --port PTY reads it)
// Kits are numbered from 1. Ends when its standard input closes.
#include "sim/ammeter.h"
#include "sim/simkit.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::vector<std::unique_ptr<sim::SimKit>> kits;
    for (int i = 0; i < count; ++i) {
        kits.push_back(std::make_unique<sim::SimKit>());
        std::cout << kits.back()->slavePath() << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int k = 0;
        words >> command >> k;
        if (k < 1 || k > count) {
            std::cout << "error: no kit " << k << std::endl;
            continue;
        }
        sim::SimKit &kit = *kits[k - 1];
        if (command == "received") {
            std::string joined;
            for (const std::string &text : kit.receivedTexts())
                joined += (joined.empty() ? "" : "\t") + text;
            std::cout << joined << std::endl;
        } else if (command == "polls") {
            std::string joined;
            for (const sim::ReceivedLine &received : kit.received()) {
                if (received.text != "PSQ?")
                    continue;
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                    received.at.time_since_epoch()).count();
                joined += (joined.empty() ? "" : "\t") + std::to_string(us / 1e6);
            }
            std::cout << joined << std::endl;
        } else if (command == "clear") {
            kit.clearRecord();
            std::cout << "ok" << std::endl;
        } else if (command == "hangup") {
            kit.hangUp();
            std::cout << "ok" << std::endl;
        } else if (command == "lowpower") {
            int on = 0;
            words >> on;
            kit.setLowPower(on != 0);
            std::cout << "ok" << std::endl;
        } else if (command == "tec") {
            double seconds = 4.0;
            words >> seconds;
            kit.setThermalTimeConstant(seconds);
            std::cout << "ok" << std::endl;
        } else if (command == "settle") {
            kit.settleTemperature();
            std::cout << "ok" << std::endl;
        } else if (command == "refuse") {
            std::string prefix;
            words >> prefix;
            kit.refuseCommands(prefix);
            std::cout << "ok" << std::endl;
        } else if (command == "delay") {
            int ms = 0;
            words >> ms;
            kit.setReplyDelay(std::chrono::milliseconds(ms));
            std::cout << "ok" << std::endl;
        } else if (command == "ammeter") {
            std::string problem;
            if (sim::makeAmmeterFolder(&problem) && kit.serveAmmeter(sim::ammeterSocketPath(kit.slavePath()), &problem))
                std::cout << "ok" << std::endl;
            else
                std::cout << "error: " << problem << std::endl;
        } else if (command == "revive") {
            kits[k - 1] = std::make_unique<sim::SimKit>();
            std::cout << kits[k - 1]->slavePath() << std::endl;
        } else {
            std::cout << "error: unknown command " << command << std::endl;
        }
    }
    return 0;
}
