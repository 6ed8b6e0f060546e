// Which command or write the device takes in which state. Reads are always
// allowed: while the kit is not reachable they come back INVALID. Off and
// Stop are taken in every state (the service carries Off out once the kit
// is back); so does RampRate, the service's own; a set point or a switch
// needs the kit.
#include "EvalKit.h"

namespace EvalKit_ns {

namespace {

bool kitReachable(Tango::DevState state)
{
    return state != Tango::INIT && state != Tango::FAULT;
}

} // namespace

bool EvalKit::is_attribute_allowed(KitAttr attr, Tango::AttReqType type)
{
    // RampRate is the service's own and reaches no kit.
    return type == Tango::READ_REQ || attr == KitAttr::RampRate || kitReachable(dev_state());
}

bool EvalKit::is_On_allowed(const CORBA::Any &)
{
    return kitReachable(dev_state());
}

bool EvalKit::is_Off_allowed(const CORBA::Any &)
{
    return true;
}

bool EvalKit::is_Stop_allowed(const CORBA::Any &)
{
    return true;
}

} // namespace EvalKit_ns
