// The classes this server holds: EvalKit only.
#include "EvalKitClass.h"

void Tango::DServer::class_factory()
{
    add_class(EvalKit_ns::EvalKitClass::init("EvalKit"));
}
