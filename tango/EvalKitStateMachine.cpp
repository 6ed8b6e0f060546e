// Which command or write the device takes in which state. Reads are always
// allowed: while the kit is not reachable they come back INVALID. Off and
// Stop are taken in every state (the service carries Off out once the kit
// is back); so do RampRate, the interlock's delay and the compensation
// attributes, the service's own; a set point or a switch needs the kit.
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
    // The ramp rate and compensation are the service's own and reach no kit
    // directly (compensation holds while the kit is not reachable).
    switch (attr) {
    case KitAttr::RampRate:
    case KitAttr::TempLossOffDelay:
    case KitAttr::Overvoltage:
    case KitAttr::Compensation:
    case KitAttr::BreakdownVoltageRef:
    case KitAttr::ReferenceTemperature:
    case KitAttr::TempCoefficient:
    case KitAttr::TempCoefficient2:
    case KitAttr::MaxBias:
        return true;
    default:
        return type == Tango::READ_REQ || kitReachable(dev_state());
    }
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
