// Which command or write the device takes in which state. Reads are always
// allowed: while the kit is not reachable they come back INVALID. Off,
// Stop and LoadCalibration are taken in every state (the service carries Off out once the kit
// is back); so are writes to the attributes whose row calls them the
// service's own (RampRate, the interlock's delay, compensation's); a set
// point or a switch needs the kit.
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
    // The service's own attributes (the ramp rate, the interlock's delay,
    // compensation) reach no kit directly: compensation holds while the kit
    // is not reachable.
    return type == Tango::READ_REQ || attributeRow(attr).serviceOwned || kitReachable(dev_state());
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

// The model is the service's own, as its attributes are.
bool EvalKit::is_LoadCalibration_allowed(const CORBA::Any &)
{
    return true;
}

} // namespace EvalKit_ns
