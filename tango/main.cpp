// evalkit-tango: the Tango device server for EvalKit devices, one kit each.
// Tango parses the command line (instance name, -nodb -dlist, -file=,
// -ORBendPoint ...); omniORB serves requests on its own threads, and each
// device pushes its events from a thread of its own. --help and --version
// are answered before any of it.
#include "deviceproperties.h"
#include "version.h"

#include <tango.h>

#include <cstring>
#include <iostream>

namespace {

constexpr char HELP[] = R"text(Serves VARNO TO8 SiPM evaluation kits as devices of the Tango Controls class
EvalKit, one kit each: any number of clients read and set a kit at once.
Usage: evalkit-tango INSTANCE [-nodb -dlist DEVICE[,DEVICE...]] [-file=FILE]
                     [-ORBendPoint giop:tcp:HOST:PORT] [-vLEVEL]

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit
  -nodb -dlist DEVICE,...     no Tango database: serve these devices, each
                              on the only kit plugged in
  -file=FILE                  devices and their properties from FILE
  -ORBendPoint giop:tcp:HOST:PORT
                              where clients reach the server without a
                              database (bind to 127.0.0.1 unless the lab
                              network is walled off)
  -vLEVEL                     Tango's own trace, 1 to 5
Without -nodb or -file=, the devices and their properties come from the
Tango database at TANGO_HOST.
)text";

constexpr char EXAMPLES[] = R"text(
Examples:
  evalkit-tango lab -nodb -dlist lab/evalkit/1 -ORBendPoint giop:tcp:127.0.0.1:45450
  evalkit-tango lab -file=lab.db -ORBendPoint giop:tcp:127.0.0.1:45450
  evalkit-tango lab                             # with the database: TANGO_HOST=host:10000

See man evalkit-tango for the attributes, the commands and the set-up.
)text";

// --help or --version anywhere on the command line: answered as evalkit
// answers them, without starting Tango.
bool answeredAlone(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << HELP << "Device properties, and the default where one is not set:\n";
            for (const EvalKit_ns::DeviceProperty &property : EvalKit_ns::deviceProperties()) {
                std::cout << "  " << property.name;
                if (!property.defaultValue.empty())
                    std::cout << std::string(20 - std::strlen(property.name), ' ') << property.defaultValue;
                std::cout << '\n';
            }
            std::cout << EXAMPLES;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "evalkit-tango " << VER_MAJOR << '.' << VER_MINOR << VER_MICRO << std::endl;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (answeredAlone(argc, argv))
        return std::cout.flush() ? 0 : 1;
    try {
        Tango::Util *tg = Tango::Util::init(argc, argv);
        tg->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        tg->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "evalkit-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    Tango::Util::instance()->server_cleanup();
    return 0;
}
