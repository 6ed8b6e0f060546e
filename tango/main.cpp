// evalkit-tango: the Tango device server for EvalKit devices, one kit each.
// Tango parses the command line (instance name, -nodb -dlist, -file=,
// -ORBendPoint ...); omniORB serves requests on its own threads, and each
// device pushes its events from a thread of its own.
#include <tango.h>

#include <iostream>

int main(int argc, char *argv[])
{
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
