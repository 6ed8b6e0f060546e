#pragma once
// The simulated picoammeter, as a measurement command reads it: the kit that
// evalkit-sim serves on a port answers on a Unix socket named after that
// port, with one reading in amperes per connection.

#include <optional>
#include <string>

namespace sim {

// /tmp/evalkit-sim-UID/pts-5.ammeter for /dev/pts/5: one name for the port,
// known to the simulator and to every reader without being told.
std::string ammeterSocketPath(const std::string &portPath);

// The folder of those sockets, made (mode 0700) if missing; false with
// *problem when it cannot be, or belongs to someone else.
bool makeAmmeterFolder(std::string *problem);

// One reading's text as the kit sent it ("1.234567e-07"), or nothing with
// *problem saying why.
std::optional<std::string> readAmmeter(const std::string &socketPath, std::string *problem);

} // namespace sim
