// evalkit-tango: the Tango device server for EvalKit devices, one kit each.
// Tango parses the command line (instance name, -nodb -dlist, -file=,
// -ORBendPoint ...); after server_init() omniORB serves requests on its own
// threads and the main thread runs the Qt event loop, on which the devices
// publish their events.
#include <tango.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <iostream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Tango::Util *tg = nullptr;
    try {
        tg = Tango::Util::init(argc, argv);
        tg->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
    } catch (const std::bad_alloc &) {
        std::cerr << "evalkit-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    // The main thread calls into Tango when it pushes events.
    omni_thread::ensure_self self;
    const int status = app.exec();
    // The loop ends once Tango has begun its shutdown and deleted the devices;
    // the ORB's run returns when that shutdown is complete.
    try {
        tg->get_orb()->run();
    } catch (const CORBA::Exception &) {
    }
    tg->server_cleanup();
    return status;
}
